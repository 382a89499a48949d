// The web page where most browsers are: on a phone (emulated by the driver:
// a touch screen, no keyboard), opened from a link, made from a photo of
// one's own, used again with no network, and embedded in another page.
//
// VULQA_SITE names the built site (default build-web/site); VULQA_BUILD the
// native build whose vulqa and vulqa-convert the photos are compared with
// (the photo cases are skipped without it). VULQA_SHOTS, when set, is a
// folder that gets screenshots of the phone, to look at.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const {after, before, test} = require('node:test');
const h = require('./harness.js');

const site = path.resolve(process.env.VULQA_SITE || path.join(__dirname, '../../build-web/site'));
const build = process.env.VULQA_BUILD ? path.resolve(process.env.VULQA_BUILD) : null;
const sample = fs.readFileSync(path.join(site, 'vulqa.v'));

// A scratch folder served beside the site: the pictures that links name.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vulqa-phone-'));
let server, other, open, browser, closeBrowser;
before(async () => {
  fs.cpSync(site, path.join(scratch, 'site'), {recursive: true});
  fs.mkdirSync(path.join(scratch, 'pictures'));
  server = await h.serve(path.join(scratch, 'site'));
  // Two more origins (other ports of 127.0.0.1): one that says nothing of
  // CORS, as most servers, and one that lets every site read its files.
  other = await h.serve(path.join(scratch, 'pictures'));
  open = await h.serve(path.join(scratch, 'pictures'), {headers: {'Access-Control-Allow-Origin': '*'}});
  ({browser, close: closeBrowser} = await h.launch());
});
after(async () => {
  if (closeBrowser) await closeBrowser();
  for (const s of [server, other, open]) if (s) await s.close();
  fs.rmSync(scratch, {recursive: true, force: true});
});

const PHONE_AGENT = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
                    'Chrome/120.0.0.0 Mobile Safari/537.36';

// A page on an emulated phone held upright (390 x 844 CSS pixels at 3 device
// pixels each), or on its side.
async function phone(url, {landscape = false, wait = true} = {}) {
  const page = await browser.newPage();
  const [width, height] = landscape ? [844, 390] : [390, 844];
  await page.emulate({viewport: {width, height, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
                                 isLandscape: landscape}, userAgent: PHONE_AGENT});
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.errors = errors;
  await page.goto(url);
  if (wait) await h.until(page, 'the first picture', () => window.vulqaPage && window.vulqaPage.firstPicture !== null);
  return page;
}

async function look(page, name) {
  if (process.env.VULQA_SHOTS) await page.screenshot({path: path.join(process.env.VULQA_SHOTS, `${name}.png`)});
}

const rect = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return {x: r.x, y: r.y, width: r.width, height: r.height};
});
const status = (page) => page.$eval('#status', (e) => e.textContent);
const state = (page) => page.evaluate(() => ({...window.vulqaPage}));
const ended = (page, what) => h.until(page, what, () => window.vulqaPage.state === 'ended' && window.vulqaPage);

async function tapScreen(page) {
  const r = await rect(page, '#screen');
  await page.touchscreen.tap(r.x + r.width / 2, r.y + r.height / 2);
}

// What the page shows, at the centres of the picture's pixels: the colour of
// each of the 64000 as RGB.
async function shownPixels(page) {
  const image = await h.shot(page);
  const out = new Uint8Array(64000 * 3);
  for (let sy = 0; sy < 200; ++sy) {
    for (let sx = 0; sx < 320; ++sx) {
      const x = Math.floor(((sx + 0.5) * image.pixelWidth) / 320), y = Math.floor(((sy + 0.5) * image.pixelHeight) / 200);
      const at = (y * image.pixelWidth + x) * 4;
      out.set(image.rgba.subarray(at, at + 3), (sy * 320 + sx) * 3);
    }
  }
  return out;
}
// A picture file's 64000 pixels through its palette, as 8-bit RGB.
function pictureRgb(file) {
  const out = new Uint8Array(64000 * 3);
  for (let i = 0; i < 64000; ++i) {
    for (let c = 0; c < 3; ++c) out[i * 3 + c] = Math.floor(((file[file[768 + i] * 3 + c] % 64) * 255 + 31) / 63);
  }
  return out;
}
function differing(a, b, tolerance = 4) {
  let wrong = 0;
  for (let i = 0; i < 64000; ++i) {
    if ([0, 1, 2].some((c) => Math.abs(a[i * 3 + c] - b[i * 3 + c]) > tolerance)) ++wrong;
  }
  return wrong;
}

test('on a phone: taps start and end the cycling, the break control, the screen as wide as the phone at 4:3', async () => {
  const page = await phone(server.url);
  await look(page, 'phone-portrait');
  // Upright: the picture is as wide as the screen, at 4:3, and the page
  // neither scrolls nor is zoomed.
  const screen = await rect(page, '#screen');
  assert.equal(screen.x, 0);
  assert.ok(Math.abs(screen.width - 390) <= 1, `the screen is ${screen.width} wide of 390`);
  assert.ok(Math.abs(screen.width * 3 - screen.height * 4) <= 4, `${screen.width} x ${screen.height} is not 4:3`);
  const still = await shownPixels(page);
  assert.equal(differing(still, pictureRgb(sample)), 0, 'the sample as its palette says');

  await tapScreen(page);
  const frames = await page.evaluate(() => window.vulqaPage.frames);
  await h.until(page, 'frames of the cycling after a tap', (n) => window.vulqaPage.frames > n + 5, {args: [frames]});
  const turning = await shownPixels(page);
  let moved = 0;
  for (let i = 0; i < 64000; ++i) {
    const rgb = turning.subarray(i * 3, i * 3 + 3);
    if (sample[768 + i] === 0) assert.deepEqual(Array.from(rgb), [0, 0, 0], `index 0 at pixel ${i} changed`);
    else if (rgb.some((v, c) => Math.abs(v - still[i * 3 + c]) > 4)) ++moved;
  }
  assert.ok(moved > 10000, `only ${moved} pixels changed colour after the tap`);
  await look(page, 'phone-cycling');

  // A swipe and a pinch-like double touch on the screen scroll and zoom nothing.
  const r = await rect(page, '#screen');
  await page.touchscreen.touchStart(r.x + 200, r.y + 250);
  await page.touchscreen.touchMove(r.x + 200, r.y + 50);
  await page.touchscreen.touchEnd();
  await tapScreen(page);
  const end = await ended(page, 'the end after the second tap');
  assert.equal(end.exitCode, 0);
  const rows = await h.textRows(page);
  assert.equal(rows[0].trimEnd(), 'Compiled By QUARVELTIX For VULQA 95');
  assert.match(await status(page), /ended with exit code 0$/);
  const view = await page.evaluate(() => ({scale: visualViewport.scale, scrollX, scrollY,
                                           tall: document.scrollingElement.scrollHeight, height: innerHeight}));
  assert.deepEqual(view, {scale: 1, scrollX: 0, scrollY: 0, tall: view.height, height: view.height});
  // The text screen scales to the width: its 80 columns fit the phone.
  const line = await page.$eval('#text .row', (e) => e.getBoundingClientRect().width);
  assert.ok(line > 300 && line <= 391, `the text's rows are ${line} wide on a 390 wide phone`);
  await look(page, 'phone-text');
  // And once ended, the text can be selected and copied.
  const selected = await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('#text .row'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return getSelection().toString();
  });
  assert.equal(selected.trimEnd(), 'Compiled By QUARVELTIX For VULQA 95');
  assert.equal(await page.$eval('#text', (e) => getComputedStyle(e).userSelect), 'text');

  // Run again, and two quick taps (a double tap): two keys, no zoom.
  await page.tap('#again');
  await h.until(page, 'the second run', () => window.vulqaPage.runs === 2 && window.vulqaPage.state === 'running');
  await tapScreen(page);
  await tapScreen(page);
  assert.equal((await ended(page, 'the end after a double tap')).exitCode, 0);
  assert.equal(await page.evaluate(() => visualViewport.scale), 1, 'a double tap zoomed');

  // The break key's control, while the picture waits: ^C and 255.
  await page.tap('#again');
  await h.until(page, 'the third run', () => window.vulqaPage.runs === 3 && window.vulqaPage.state === 'running');
  assert.equal(await page.$eval('#break', (e) => e.hidden), false, 'no break control while it runs');
  await page.tap('#break');
  assert.equal((await ended(page, 'the end by the break control')).exitCode, 255);
  assert.equal((await h.textRows(page))[0].trimEnd(), '^C');
  assert.equal(await page.$eval('#break', (e) => e.hidden), true, 'a break control once it ended');
  assert.deepEqual(page.errors, []);
  await page.close();

  // On its side the picture fills the height; the full-screen control is there.
  const side = await phone(server.url, {landscape: true});
  const stage = await rect(side, '#stage'), wide = await rect(side, '#screen');
  assert.ok(Math.abs(wide.height - stage.height) <= 1, `on its side the screen is ${wide.height} of ${stage.height} high`);
  assert.ok(await side.$eval('#fullscreen', (e) => e.getBoundingClientRect().width > 0));
  await look(side, 'phone-landscape');
  await side.tap('#fullscreen');
  await h.until(side, 'full screen by the control', () => document.fullscreenElement !== null);
  await side.close();
});

test('a link to a picture: it runs under its name; not found, too short and refused by CORS each say so', async () => {
  const stripes = h.picture((i) => [(i * 5) % 64, (i * 3) % 64, (i * 11) % 64], (x, y) => (Math.floor(x / 10) + y) % 256);
  fs.writeFileSync(path.join(scratch, 'site', 'stripes.v'), stripes);
  fs.writeFileSync(path.join(scratch, 'site', 'short.v'), stripes.subarray(0, 1000));
  fs.writeFileSync(path.join(scratch, 'pictures', 'far.v'), stripes);
  const link = (target) => `${server.url}?picture=${encodeURIComponent(target)}`;

  // Runs: from this site (a relative address), and from a site that allows it.
  for (const [target, name] of [['stripes.v', 'stripes.v'], [`${open.url}far.v`, 'far.v']]) {
    const page = await phone(link(target));
    const shown = await state(page);
    assert.equal(shown.picture, name);
    assert.match(await status(page), new RegExp(`^${name.replace('.', '\\.')}: `));
    assert.equal(differing(await shownPixels(page), pictureRgb(stripes)), 0, `${target}: not the linked picture`);
    // The control copies a link to this page with this picture, which opens it again.
    assert.equal(await page.$eval('#link', (e) => e.hidden), false, `${target}: no control for the link`);
    await page.tap('#link');
    const copied = await h.until(page, 'the copied link', () => window.vulqaPage.copiedLink);
    assert.equal(new URL(copied).searchParams.get('picture'), new URL(target, server.url).href);
    await page.goto(copied);
    await h.until(page, 'the copied link\'s picture', (n) => window.vulqaPage && window.vulqaPage.picture === n &&
                                                               window.vulqaPage.frames > 0, {args: [name]});
    await page.close();
  }

  // A photo behind a link is made into a picture, which can be saved.
  fs.writeFileSync(path.join(scratch, 'site', 'wide.png'), pngOf(400, 100, (x, y) => scene(x / 400, y / 100)));
  const photoPage = await phone(link('wide.png'));
  assert.equal((await state(photoPage)).picture, 'wide.png');
  assert.equal(await photoPage.$eval('#save', (e) => e.hidden), false, 'a linked photo cannot be saved');
  // 400 x 100: 320 x 200 x (4/3) / 4 = 66.7, so 67 rows from row 66; row 65 is a bar, row 66 not.
  const wide = await shownPixels(photoPage);
  const isBar = (y) => wide.subarray(y * 320 * 3, (y + 1) * 320 * 3).every((v) => v === 0);
  assert.deepEqual([65, 66, 132, 133].map(isBar), [true, false, false, true]);
  await photoPage.close();

  // Refused, each with its reason, and nothing runs.
  const cases = [
    {target: 'missing.v', says: /^missing\.v: not found \(404\) at \S+missing\.v: check the address after \?picture=\.$/},
    {target: 'short.v', says: new RegExp('^short\\.v: too short: 1,000 bytes, where a picture is 64,768 .*: link a whole ' +
                                         'picture, or the photo itself, or make a picture of the photo with ' +
                                         'vulqa-convert IMAGE vulqa\\.v \\(IMAGE a JPEG or PNG file\\)\\.$')},
    {target: `${other.url}far.v`, says: /^far\.v: refused by CORS: 127\.0\.0\.1:\d+ does not let other sites read it/},
    {target: 'http://127.0.0.1:9/nothing.v', says: /^nothing\.v: could not be fetched from 127\.0\.0\.1:9/},
    // Not percent-encoding as a path holds it: the server says so, and goes on serving the cases after it.
    {target: '%zz', says: /^%zz: 127\.0\.0\.1:\d+ answered 400 Bad Request$/},
    {target: 'javascript:alert(1)', says: /only from an http or https address/},
  ];
  for (const c of cases) {
    const page = await phone(link(c.target), {wait: false});
    await h.until(page, `the refusal of ${c.target}`, () => window.vulqaPage && window.vulqaPage.state === 'failed');
    assert.match(await status(page), c.says, c.target);
    const s = await state(page);
    assert.equal(s.runs, 0, `${c.target} ran`);
    assert.equal(await page.$eval('#link', (e) => e.hidden), true);
    await page.close();
  }

  // Markup in the link is shown as the text it is, and nothing of it runs.
  const markup = '<img src=x onerror="window.injected=1"><b>bold.v';
  const page = await phone(link(markup), {wait: false});
  await h.until(page, 'the refusal of the markup', () => window.vulqaPage && window.vulqaPage.state === 'failed');
  const shown = await page.evaluate(() => ({
    text: document.getElementById('status').textContent,
    elements: document.querySelectorAll('#bar img, #bar b, #stage img').length,
    injected: window.injected === 1,
  }));
  assert.ok(shown.text.startsWith('<img src=x onerror="window.injected=1"><b>bold.v: not found (404)'), shown.text);
  assert.deepEqual([shown.elements, shown.injected], [0, false]);
  await look(page, 'phone-markup');
  await page.close();
});

// --- photos ---

// A PNG of 8-bit RGB, written plainly (filter none on every row).
function pngOf(width, height, rgbAt) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) rows.set(rgbAt(x, y), y * (width * 3 + 1) + 1 + x * 3);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}
// A BMP of 24-bit BGR rows, bottom row first, each padded to 4 bytes.
function bmpOf(width, height, rgbAt) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const file = Buffer.alloc(54 + stride * height);
  file.write('BM', 0, 'latin1');
  file.writeUInt32LE(file.length, 2);
  file.writeUInt32LE(54, 10);
  file.writeUInt32LE(40, 14);
  file.writeInt32LE(width, 18);
  file.writeInt32LE(height, 22);
  file.writeUInt16LE(1, 26);
  file.writeUInt16LE(24, 28);
  file.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const [r, g, b] = rgbAt(x, height - 1 - y);
      file.set([b, g, r], 54 + y * stride + x * 3);
    }
  }
  return file;
}

// A GIF of up to four colours. Its LZW codes stay 3 bits wide: a clear code
// after every two pixels, before the decoder's table would need a fourth bit.
function gifOf(width, height, indexAt, colours) {
  const codes = [];
  for (let i = 0; i < width * height; ++i) {
    if (i % 2 === 0) codes.push(4);
    codes.push(indexAt(i % width, Math.floor(i / width)));
  }
  codes.push(5);
  const packed = [];
  let bits = 0, count = 0;
  for (const code of codes) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      packed.push(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed.push(bits & 0xFF);
  const blocks = [];
  for (let at = 0; at < packed.length; at += 255) {
    const block = packed.slice(at, at + 255);
    blocks.push(block.length, ...block);
  }
  const table = [];
  for (let i = 0; i < 4; ++i) table.push(...(colours[i] || [0, 0, 0]));
  const word = (v) => [v & 0xFF, v >> 8];
  return Buffer.from([...Buffer.from('GIF89a', 'latin1'), ...word(width), ...word(height), 0xF1, 0, 0, ...table,
                      0x2C, 0, 0, 0, 0, ...word(width), ...word(height), 0, 2, ...blocks, 0, 0x3B]);
}

// A photo-like image, smooth enough that sampling it at a pixel's centre is
// what any good resampling gives: sky, a sun, hills, and bands of colour.
function scene(u, v) {
  const sun = Math.exp(-((u - 0.7) ** 2 + (v - 0.3) ** 2) / 0.01);
  const hill = 1 / (1 + Math.exp((0.65 + 0.08 * Math.sin(u * 9) - v) * 40));
  const sky = [40 + 120 * v, 90 + 100 * v, 200 - 60 * v];
  const grass = [60 + 60 * Math.sin(u * 7), 120 + 50 * v, 40 + 30 * Math.cos(u * 5)];
  return [0, 1, 2].map((c) => {
    const base = sky[c] * (1 - hill) + grass[c] * hill;
    return Math.max(0, Math.min(255, Math.round(base + sun * [255 - base, 200 - base, 60 - base][c])));
  });
}

// A PNG read back: 8-bit palette or RGB, not interlaced, any filter. RGB of each pixel.
function readPng(file) {
  let at = 8, width = 0, height = 0, type = 0, palette = null;
  const data = [];
  while (at < file.length) {
    const length = file.readUInt32BE(at), name = file.toString('latin1', at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (name === 'IHDR') [width, height, type] = [body.readUInt32BE(0), body.readUInt32BE(4), body[9]];
    if (name === 'PLTE') palette = body;
    if (name === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const channels = type === 3 ? 1 : 3;
  const raw = zlib.inflateSync(Buffer.concat(data)), stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; ++i) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? rows[y * stride + i - channels] : 0, b = y > 0 ? rows[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? rows[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, Math.floor((a + b) / 2), pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      rows[y * stride + i] = (x + predicted) & 0xFF;
    }
  }
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0; i < width * height; ++i) {
    rgb.set(type === 3 ? palette.subarray(rows[i] * 3, rows[i] * 3 + 3) : rows.subarray(i * 3, i * 3 + 3), i * 3);
  }
  return {width, height, rgb};
}

// PSNR in dB of a picture's placed part against the scene sampled at its
// pixels' centres (placed at x, y, w x h on the 320 x 200 screen).
function psnr(rgb, placement) {
  let squares = 0, count = 0;
  for (let y = 0; y < placement.height; ++y) {
    for (let x = 0; x < placement.width; ++x) {
      const expected = scene((x + 0.5) / placement.width, (y + 0.5) / placement.height);
      const at = ((placement.y + y) * 320 + placement.x + x) * 3;
      for (let c = 0; c < 3; ++c) squares += (rgb[at + c] - expected[c]) ** 2;
      count += 3;
    }
  }
  return 10 * Math.log10((255 * 255) / (squares / count));
}

function run(command, args, options = {}) {
  return childProcess.spawnSync(command, args, {encoding: 'utf8', timeout: 60000, ...options});
}

test('a photo dropped or picked is the picture vulqa-convert makes of it; saved, it runs in vulqa', {
  skip: build ? false : 'VULQA_BUILD names no native build to compare with',
}, async (t) => {
  const convert = path.join(build, 'vulqa-convert'), vulqa = path.join(build, 'vulqa');
  // 600 x 300, twice as wide as high: on the 4:3 screen 320 x 133 (200 x
  // (4/3) / 2 = 133.3 rows), from row 33, with black bars above and below.
  const placement = {x: 0, y: 33, width: 320, height: 133};
  const [width, height] = [600, 300];
  const at = (x, y) => scene((x + 0.5) / width, (y + 0.5) / height);
  const folder = fs.mkdtempSync(path.join(scratch, 'photo-'));
  const photo = path.join(folder, 'hills.png');
  fs.writeFileSync(photo, pngOf(width, height, at));
  fs.writeFileSync(path.join(folder, 'hills.bmp'), bmpOf(width, height, at));

  // vulqa-convert's picture of it.
  const made = run(convert, [photo, path.join(folder, 'native.v')]);
  assert.equal(made.status, 0, made.stderr);
  const native = fs.readFileSync(path.join(folder, 'native.v'));

  const downloads = path.join(folder, 'downloads');
  fs.mkdirSync(downloads);
  const page = await phone(server.url);
  const client = await page.createCDPSession();
  await client.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  const ways = [
    {name: 'hills.png', give: () => h.drop(page, fs.readFileSync(photo), 'hills.png')},
    {name: 'hills.bmp', give: async () => (await page.$('#file')).uploadFile(path.join(folder, 'hills.bmp'))},
  ];
  const decibels = {native: psnr(pictureRgb(native), placement)};
  for (const way of ways) {
    await way.give();
    await h.until(page, `the picture made of ${way.name}`, (n) => window.vulqaPage.picture === n &&
        window.vulqaPage.state === 'running' && window.vulqaPage.frames > 0, {args: [way.name]});
    await look(page, `phone-photo-${way.name}`);
    // A screenshot is of the frame the browser last composited, which may
    // still be the one before the new picture's: wait (bounded) for a shot
    // with the bars black, then check every pixel of the last one taken.
    const barsBlack = (pixels) => [0, placement.y - 1, placement.y + placement.height, 199].every((y) =>
      pixels.subarray(y * 960, y * 960 + 960).every((v) => v === 0));
    let shown = await shownPixels(page);
    await h.eventually(`the bars of the picture made of ${way.name} on the screen`, async () =>
      barsBlack(shown) || (shown = await shownPixels(page), barsBlack(shown)), {seconds: 10}).catch(() => {});
    // The same fit and bars as the converter's: index 0 exactly outside the
    // placed part, in both.
    for (const [who, file] of [['native', native], ['page', null]]) {
      for (let y = 0; y < 200; ++y) {
        const inside = y >= placement.y && y < placement.y + placement.height;
        for (let x = 0; x < 320; ++x) {
          const black = file ? file[768 + y * 320 + x] === 0 : shown.subarray((y * 320 + x) * 3, (y * 320 + x) * 3 + 3).every((v) => v === 0);
          assert.equal(black, !inside, `${who}, ${way.name}: pixel ${x},${y} is ${black ? '' : 'not '}a bar`);
        }
      }
    }
    decibels[way.name] = psnr(shown, placement);
    assert.ok(Math.abs(decibels[way.name] - decibels.native) <= 1,
              `${way.name}: ${decibels[way.name].toFixed(2)} dB in the page, ${decibels.native.toFixed(2)} dB by vulqa-convert`);
    assert.ok(decibels[way.name] > 30, `${way.name}: only ${decibels[way.name].toFixed(2)} dB`);

    // Saved, it is the picture shown, and vulqa shows it.
    assert.equal(await page.$eval('#save', (e) => e.hidden), false, 'no save control for a photo');
    await page.tap('#save');
    const saved = path.join(downloads, way.name.replace(/\.[^.]*$/, '.v'));
    const deadline = Date.now() + 20000;
    while (!(fs.existsSync(saved) && fs.statSync(saved).size === 64768)) {
      if (Date.now() > deadline) throw new Error(`waited 20 s for the download of ${saved}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    const file = fs.readFileSync(saved);
    assert.equal(differing(shown, pictureRgb(file)), 0, `${way.name}: the saved picture is not the one shown`);
    const moment = path.join(folder, `${way.name}.png`);
    const snap = run(convert, ['--force', saved, moment, '--at', '0']);
    assert.equal(snap.status, 0, snap.stderr);
    const native0 = readPng(fs.readFileSync(moment));
    assert.deepEqual([native0.width, native0.height], [320, 200]);
    assert.equal(differing(native0.rgb, shown), 0, `${way.name}: vulqa shows other pixels than the page`);
    const room = fs.mkdtempSync(path.join(folder, 'run-'));
    fs.copyFileSync(saved, path.join(room, 'vulqa.v'));
    const shownByVulqa = run(vulqa, [], {cwd: room, input: 'ab', env: {...process.env, VULQA_DISPLAY: 'none'}});
    assert.equal(shownByVulqa.status, 0, shownByVulqa.stderr);
    assert.match(shownByVulqa.stdout, /Compiled By QUARVELTIX For VULQA 95/);
    fs.rmSync(saved);
  }
  t.diagnostic(`PSNR against the scene: vulqa-convert ${decibels.native.toFixed(2)} dB, ` +
               `the page ${decibels['hills.png'].toFixed(2)} dB (PNG), ${decibels['hills.bmp'].toFixed(2)} dB (BMP)`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the browser\'s own JPEG, WebP and GIF are made into pictures too, with their bars', async () => {
  const page = await phone(server.url);
  for (const [type, name] of [['image/jpeg', 'tall.jpg'], ['image/webp', 'tall.webp'], ['image/gif', 'tall.gif']]) {
    // 200 x 400, twice as high as wide: 320 x (1/2) / (4/3) = 120 columns, from column 100.
    const bytes = await page.evaluate(async (t) => {
      const canvas = new OffscreenCanvas(200, 400);
      const c = canvas.getContext('2d');
      const gradient = c.createLinearGradient(0, 0, 200, 400);
      gradient.addColorStop(0, '#e04030');
      gradient.addColorStop(1, '#30a0e0');
      c.fillStyle = gradient;
      c.fillRect(0, 0, 200, 400);
      const blob = await canvas.convertToBlob({type: t, quality: 0.95});
      return blob.type === t ? Array.from(new Uint8Array(await blob.arrayBuffer())) : null;
    }, type);
    if (bytes === null) {
      // chromium encodes no GIF: one written here, of two colours in bands.
      assert.equal(type, 'image/gif');
      await h.drop(page, gifOf(200, 400, (x, y) => (y < 200 ? 0 : 1), [[224, 64, 48], [48, 160, 224]]), name);
    } else {
      await h.drop(page, Uint8Array.from(bytes), name);
    }
    await h.until(page, `the picture made of ${name}`, (n) => window.vulqaPage.picture === n &&
        window.vulqaPage.state === 'running' && window.vulqaPage.frames > 0, {args: [name]});
    const shown = await shownPixels(page);
    for (let x = 0; x < 320; ++x) {
      const inside = x >= 100 && x < 100 + 120;
      const black = shown.subarray((100 * 320 + x) * 3, (100 * 320 + x) * 3 + 3).every((v) => v === 0);
      assert.equal(black, !inside, `${name}: column ${x} is ${black ? '' : 'not '}a bar`);
    }
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// --- offline, installable, embedded ---

test('after one visit the page and the sample work offline; a new version replaces the cached one', async () => {
  // A copy of the site of its own, on a server of its own that goes away.
  const copy = path.join(scratch, 'offline');
  fs.cpSync(site, copy, {recursive: true});
  let own = await h.serve(copy);
  const page = await phone(own.url);
  await h.until(page, 'the service worker in charge', () => navigator.serviceWorker.controller !== null);
  const errors = await (await page.createCDPSession()).send('Page.getInstallabilityErrors');
  assert.deepEqual(errors.installabilityErrors, [], 'the page cannot be added to a home screen');

  // A new version of the site: the next visit shows it.
  const index = path.join(copy, 'index.html');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<title>vulqa</title>', '<title>vulqa, new</title>'));
  const worker = path.join(copy, 'sw.js');
  fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace(/const VERSION = '[^']*'/, 'const VERSION = \'new\''));
  await page.reload();
  await h.until(page, 'the new version', () => document.title === 'vulqa, new' && window.vulqaPage.firstPicture !== null);

  // Offline, and the server gone: a reload still shows and cycles the sample.
  await page.setOfflineMode(true);
  await own.close();
  own = null;
  await page.reload();
  await h.until(page, 'the first picture offline', () => window.vulqaPage && window.vulqaPage.firstPicture !== null);
  assert.equal(await page.title(), 'vulqa, new', 'offline, the old version came back');
  assert.equal(differing(await shownPixels(page), pictureRgb(sample)), 0, 'offline: not the sample');
  await tapScreen(page);
  const frames = await page.evaluate(() => window.vulqaPage.frames);
  await h.until(page, 'the cycling offline', (n) => window.vulqaPage.frames > n + 5, {args: [frames]});
  await tapScreen(page);
  assert.equal((await ended(page, 'the end offline')).exitCode, 0);
  await page.setOfflineMode(false);
  await page.close();
});

test('?embed shows the screen alone', async () => {
  const page = await phone(`${server.url}?embed`);
  // What shows: elements with a box and no children (the text screen's
  // rows over the picture are blank, and count as nothing).
  const shown = await page.evaluate(() => Array.from(document.body.querySelectorAll('*'))
      .filter((e) => {
        const r = e.getBoundingClientRect(), style = getComputedStyle(e);
        return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && style.display !== 'none' &&
               !['SCRIPT', 'NOSCRIPT'].includes(e.tagName) && e.children.length === 0 &&
               !(e.closest('#text') && e.textContent.trim() === '');
      })
      .map((e) => e.id || e.tagName));
  assert.deepEqual(shown, ['picture']);
  assert.equal(await page.$('#bar'), null, 'the controls are in the page');
  assert.equal(await page.$eval('#text', (e) => e.textContent.trim()), '', 'text over the picture');
  // The screen still takes taps.
  await tapScreen(page);
  await tapScreen(page);
  assert.equal((await ended(page, 'the end in the embedded page')).exitCode, 0);
  await look(page, 'phone-embed');
  await page.close();

  // A picture that cannot be had says why on the screen itself, as there is
  // no line below it; a picture dropped then runs in its place.
  const failed = await phone(`${server.url}?embed&picture=missing.v`, {wait: false});
  await h.until(failed, 'the refusal in the embedded page', () => window.vulqaPage && window.vulqaPage.state === 'failed');
  const said = () => failed.evaluate(() => {
    const stage = document.getElementById('stage');
    return Array.from(stage.querySelectorAll('*'))
        .filter((e) => e.checkVisibility() && e.children.length === 0 && e.textContent.trim() !== '')
        .map((e) => e.textContent).join(' ');
  });
  assert.match(await said(), /^missing\.v: not found \(404\) at \S+missing\.v: check the address/);
  await look(failed, 'phone-embed-refused');
  await h.drop(failed, sample, 'mine.v');
  await h.until(failed, 'the dropped picture in the embedded page', () => window.vulqaPage.picture === 'mine.v' &&
                                                                          window.vulqaPage.frames > 0);
  assert.equal(await said(), '', 'the refusal stays over the picture');
  assert.deepEqual(failed.errors, []);
  await failed.close();
});
