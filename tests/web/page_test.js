// The web page in a real browser (Debian's chromium, headless), served from
// a local server as any static file host would: the picture as shown, the
// cycling, the ways the program ends, pictures of one's own, the keys, and a
// page that does nothing while the still picture waits.
//
// VULQA_SITE names the built site (default build-web/site).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');
const h = require('./harness.js');

const site = path.resolve(process.env.VULQA_SITE || path.join(__dirname, '../../build-web/site'));
const sample = fs.readFileSync(path.join(site, 'vulqa.v'));

let server, browser, closeBrowser;
before(async () => {
  server = await h.serve(site);
  ({browser, close: closeBrowser} = await h.launch());
});
after(async () => {
  if (closeBrowser) await closeBrowser();
  if (server) await server.close();
});

// The colour of a picture file's entry `index` as 8-bit RGB.
function colourOf(file, index) {
  return [0, 1, 2].map((c) => Math.floor(((file[index * 3 + c] % 64) * 255 + 31) / 63));
}
// The picture file's pixel under the centre of screen pixel (x, y).
function sourceIndex(file, image, x, y) {
  const sx = Math.floor(((x + 0.5) * 320) / image.width), sy = Math.floor(((y + 0.5) * 200) / image.height);
  return file[768 + sy * 320 + sx];
}
function near(rgba, at, rgb, tolerance = 4) {
  return [0, 1, 2].every((c) => Math.abs(rgba[at * 4 + c] - rgb[c]) <= tolerance);
}
// Screen pixels at the centres of the picture's pixels: blends happen only at
// the seams between them, so these show the picture's colours exactly.
function* centres(image) {
  for (let sy = 0; sy < 200; ++sy) {
    for (let sx = 0; sx < 320; ++sx) {
      const x = Math.floor(((sx + 0.5) * image.width) / 320), y = Math.floor(((sy + 0.5) * image.height) / 200);
      yield {x, y, at: y * image.width + x, index: sx + sy * 320};
    }
  }
}
// How many centre pixels do not show `file` through its palette (within ±4).
function mismatches(file, image) {
  let wrong = 0;
  for (const {at, index} of centres(image)) {
    if (!near(image.rgba, at, colourOf(file, file[768 + index]))) ++wrong;
  }
  return wrong;
}
function assertFourByThreeCentred(image, stage) {
  assert.ok(Math.abs(image.width * 3 - image.height * 4) <= 4, `area ${image.width} x ${image.height} is not 4:3`);
  const left = image.x - stage.x, right = stage.x + stage.width - (image.x + image.width);
  const top = image.y - stage.y, bottom = stage.y + stage.height - (image.y + image.height);
  assert.ok(Math.abs(left - right) <= 1 && Math.abs(top - bottom) <= 1, `not centred: ${left} ${right} ${top} ${bottom}`);
  assert.ok(Math.min(left, top) === 0, 'not as large as the page allows');
}
const stageRect = (page) => page.evaluate(() => {
  const r = document.getElementById('stage').getBoundingClientRect();
  return {x: r.x, y: r.y, width: r.width, height: r.height};
});
const status = (page) => page.$eval('#status', (e) => e.textContent);
const ended = (page, what) => h.until(page, what, () => window.vulqaPage.state === 'ended' && window.vulqaPage);

test('the sample shows at 4:3 as its palette says, as large as fits, centred on black', async () => {
  for (const [width, height] of [[800, 600], [1400, 700]]) {
    const page = await h.open(browser, server.url, {width, height});
    const image = await h.shot(page);
    assertFourByThreeCentred(image, await stageRect(page));
    assert.equal(mismatches(sample, image), 0, `${width} x ${height}: pixels that are not the sample's`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// The screen's place on the stage in device pixels, as the native hosts'
// 4:3 fit gives it (the largest 4:3 area, each side rounded to the nearest
// pixel with halves up, centred with the odd pixel to the right or below),
// and the canvas it is drawn on (the picture enlarged by whole numbers, at
// least the area's size). Worked out by hand; ?embed leaves the whole
// viewport to the stage.
test('the screen is placed by the hosts\' 4:3 fit: a few viewports, worked out by hand', async () => {
  const cases = [
    // [CSS width, height, device pixel ratio, expected {x, y, width, height} in device pixels, canvas]
    [800, 600, 1, {x: 0, y: 0, width: 800, height: 600}, [960, 600]],
    // 1001 x 600: as tall as the page, 800 wide; 201 left over, 100 of it to the left.
    [1001, 600, 1, {x: 100, y: 0, width: 800, height: 600}, [960, 600]],
    // 1000 x 301: 301 * 4 / 3 = 401.33, so 401; x = (1000 - 401) / 2 = 299.5, so 299.
    [1000, 301, 1, {x: 299, y: 0, width: 401, height: 301}, [640, 400]],
    // 1000 x 302: 402.67, so 403 (not 402); x = 597 / 2, so 298.
    [1000, 302, 1, {x: 298, y: 0, width: 403, height: 302}, [640, 400]],
    // 402 x 700: as wide as the page; 402 * 3 / 4 = 301.5, halves up: 302; y = 398 / 2 = 199.
    [402, 700, 1, {x: 0, y: 199, width: 402, height: 302}, [640, 400]],
    // 300 x 1000: 225 high, y = 775 / 2 = 387.5, so 387.
    [300, 1000, 1, {x: 0, y: 387, width: 300, height: 225}, [320, 400]],
    // 401 x 301 CSS pixels at 2: 802 x 602 device pixels, too narrow for
    // 602 high; 802 * 3 / 4 = 601.5, halves up: 602, the whole stage.
    [401, 301, 2, {x: 0, y: 0, width: 802, height: 602}, [960, 800]],
    // 500 x 300 at 1.5: 750 x 450, 600 wide, x = 75.
    [500, 300, 1.5, {x: 75, y: 0, width: 600, height: 450}, [640, 600]],
  ];
  const page = await h.open(browser, `${server.url}?embed`);
  for (const [width, height, dpr, expected, canvas] of cases) {
    const what = `${width} x ${height} at ${dpr}`;
    await page.setViewport({width, height, deviceScaleFactor: dpr});
    // Read after a frame has gone by at the new size: the page lays out as
    // the browser reports the stage resized, within that frame.
    const placed = await h.until(page, `the screen laid out for ${what}`, async (w, ht, ratio) => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const stage = document.getElementById('stage').getBoundingClientRect();
      if (window.devicePixelRatio !== ratio || stage.width !== w || stage.height !== ht) return null;
      const r = document.getElementById('screen').getBoundingClientRect(), c = document.getElementById('picture');
      const device = (v) => Math.round(v * ratio);
      return {x: device(r.x - stage.x), y: device(r.y - stage.y), width: device(r.width), height: device(r.height),
              canvas: [c.width, c.height]};
    }, {args: [width, height, dpr]});
    assert.deepEqual({x: placed.x, y: placed.y, width: placed.width, height: placed.height}, expected, what);
    assert.deepEqual(placed.canvas, canvas, `${what}: the canvas`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Single-pixel checks of black and white: at 2x (640 x 480) and 3x (960 x
// 720, also as 640 x 480 CSS pixels of 1.5 device pixels each) every column
// is exactly its pixel's, every row of the picture keeps pure screen rows of
// its own, and each row gets the same height on screen (2.4 and 3.6 screen
// rows, what the seams blend counted by their share).
test('single-pixel checks stay sharp at 2x and 3x, and when only the device pixels change; every row the same height', async () => {
  const checks = h.picture((i) => (i === 1 ? [63, 63, 63] : [0, 0, 0]), (x, y) => ((x + y) % 2 === 0 ? 1 : 0));
  const page = await h.open(browser, server.url);
  const bar = await page.$eval('#bar', (e) => e.getBoundingClientRect().height);
  const input = await page.$('#file');
  await input.uploadFile(writeTemp('checks.v', checks));
  await h.until(page, 'the checks to run', () => window.vulqaPage.picture === 'checks.v' && window.vulqaPage.frames > 0);
  // [CSS pixels per picture pixel, device pixels per CSS pixel]: the last
  // changes the device pixels alone, as moving the window to a denser screen does.
  for (const [css, ratio] of [[3, 1], [2, 1], [2, 1.5]]) {
    const scale = css * ratio;  // device pixels per picture pixel
    const what = ratio === 1 ? `${scale}x` : `${scale}x (${css}x of ${ratio} device pixels)`;
    await page.setViewport({width: 320 * css, height: Math.ceil(240 * css + bar), deviceScaleFactor: ratio});
    await h.until(page, `the ${what} area`, (w, r) => devicePixelRatio === r &&
                  document.getElementById('screen').getBoundingClientRect().width === w, {args: [320 * css, ratio]});
    // Media queries of the new ratio are seen before the next frame.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const image = await h.shot(page);
    assert.equal(image.pixelWidth, 320 * scale);
    assert.equal(image.pixelHeight, 240 * scale);
    const rowHeight = image.pixelHeight / 200;
    const grey = (x, y) => image.rgba[(y * image.pixelWidth + x) * 4] / 255;
    const pure = new Array(200).fill(0), mass = new Array(200).fill(0);
    for (let y = 0; y < image.pixelHeight; ++y) {
      const v = grey(0, y);
      // The two picture rows this screen row lies between; the white one
      // (even rows are white at column 0) gets v of it, the black one the rest.
      const t = Math.max(0, Math.min(198, Math.floor((y + 0.5) / rowHeight - 0.5)));
      const white = t % 2 === 0 ? t : t + 1, black = t % 2 === 0 ? t + 1 : t;
      mass[white] += v;
      mass[black] += 1 - v;
      if (v > 0.02 && v < 0.98) continue;
      const row = v >= 0.98 ? white : black;
      ++pure[row];
      for (let x = 0; x < image.pixelWidth; ++x) {
        const expected = (Math.floor(x / scale) + row) % 2 === 0 ? 1 : 0;
        assert.ok(Math.abs(grey(x, y) - expected) <= 4 / 255, `${what}: pixel ${x},${y} is not its column's`);
      }
    }
    for (let row = 0; row < 200; ++row) {
      assert.ok(pure[row] >= Math.floor(rowHeight) - 1, `${what}: row ${row} has ${pure[row]} pure screen rows`);
      if (row > 0 && row < 199) {
        assert.ok(Math.abs(mass[row] - rowHeight) <= 0.35, `${what}: row ${row} is ${mass[row].toFixed(2)} high`);
      }
    }
  }
  await page.close();
});

test('a key turns the colours but never index 0; a second key ends with the credit line; it runs again', async () => {
  const page = await h.open(browser, server.url);
  const still = await h.shot(page);
  await page.keyboard.press('a');
  let moved = 0;
  for (let round = 0; round < 3; ++round) {
    const frames = await page.evaluate(() => window.vulqaPage.frames);
    await h.until(page, 'a frame of the cycling', (n) => window.vulqaPage.frames > n + 2, {args: [frames]});
    const image = await h.shot(page);
    let changed = 0;
    for (const {at, index} of centres(image)) {
      if (sample[768 + index] === 0) {
        assert.ok(near(image.rgba, at, [0, 0, 0], 0), `index 0 at ${at % image.width},${Math.floor(at / image.width)}`);
      } else if (!near(image.rgba, at, Array.from(still.rgba.subarray(at * 4, at * 4 + 3)))) {
        ++changed;
      }
    }
    moved = Math.max(moved, changed);
  }
  assert.ok(moved > 10000, `only ${moved} pixels changed colour`);
  await page.keyboard.press('b');
  const state = await ended(page, 'the end');
  assert.equal(state.exitCode, 0);
  const rows = await h.textRows(page);
  assert.equal(rows.length, 25);
  assert.equal(rows[0].trimEnd(), 'Compiled By QUARVELTIX For VULQA 95');
  assert.ok(rows.slice(1).every((row) => row.trim() === ''), 'only the credit line');
  assert.match(await status(page), /ended with exit code 0$/);
  assert.equal(await page.$eval('#picture', (e) => getComputedStyle(e).visibility), 'hidden');

  await page.click('#again');
  await h.until(page, 'the second run\'s picture',
                () => window.vulqaPage.runs === 2 && window.vulqaPage.state === 'running' &&
                      getComputedStyle(document.getElementById('picture')).visibility === 'visible');
  assert.equal(mismatches(sample, await h.shot(page)), 0, 'the second run shows the sample from the start');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the break key: ^C and 255, at the still picture and after the closing of the cycling', async () => {
  const cases = [
    {name: 'Ctrl+C at the still picture', keys: [], chord: ['Control', 'c'], rows: ['^C']},
    {name: 'Ctrl+Break at the still picture', keys: [], chord: ['Control', 'Pause'], rows: ['^C']},
    {name: 'Ctrl+C during the cycling', keys: ['x'], chord: ['Control', 'c'],
     rows: ['Compiled By QUARVELTIX For VULQA 95', '^C']},
  ];
  for (const c of cases) {
    const page = await h.open(browser, server.url);
    for (const key of c.keys) {
      await page.keyboard.press(key);
      const frames = await page.evaluate(() => window.vulqaPage.frames);
      await h.until(page, 'the cycling', (n) => window.vulqaPage.frames > n + 2, {args: [frames]});
    }
    await page.keyboard.down(c.chord[0]);
    await page.keyboard.press(c.chord[1]);
    await page.keyboard.up(c.chord[0]);
    const state = await ended(page, `the end after ${c.name}`);
    assert.equal(state.exitCode, 255, c.name);
    const rows = await h.textRows(page);
    assert.deepEqual(rows.slice(0, c.rows.length).map((r) => r.trimEnd()), c.rows, c.name);
    assert.match(await status(page), /255: ended by the break key$/, c.name);
    await page.close();
  }
});

test('a dropped file runs from the start: too short, the error report and 100; a whole picture, that picture', async () => {
  const page = await h.open(browser, server.url);
  await page.keyboard.press('a');  // the sample is cycling when the file comes
  await h.drop(page, new Uint8Array(100).fill(7), 'short.bin');
  const state = await ended(page, 'the short file\'s end');
  assert.equal(state.exitCode, 100);
  assert.equal(state.picture, 'short.bin');
  const rows = await h.textRows(page);
  assert.match(rows[0], /^Runtime error 100 at 0000:[0-9A-F]{4}\.\s*$/);
  // After the code, what happened and what to do, in the words every host uses.
  assert.match(await status(page), /^short\.bin: 100: .* \(short\.bin is too short for a picture \(100 bytes\): a picture is 64768 bytes, a palette of 768 and then 64000 pixels; make one with vulqa-convert IMAGE vulqa\.v \(IMAGE a JPEG or PNG file\)\)$/);
  // Shown over the picture screen, which stays black.
  assert.equal(await page.$eval('#picture', (e) => getComputedStyle(e).visibility), 'visible');

  // Stripes of 16 colours, 20 pixels wide, over a vertical ramp.
  const stripes = h.picture((i) => [(i * 4) % 64, (i * 7) % 64, 63 - (i % 64)],
                            (x, y) => ((Math.floor(x / 20) * 16 + Math.floor(y / 13)) % 256));
  await h.drop(page, stripes, 'stripes.pic');
  await h.until(page, 'the stripes on screen', () => window.vulqaPage.picture === 'stripes.pic' &&
                                                     window.vulqaPage.state === 'running' && window.vulqaPage.frames > 0);
  assert.equal(mismatches(stripes, await h.shot(page)), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Over the picture the text screen is there only when the program wrote on
// it: an empty one over the canvas costs the browser work every frame of the
// cycling.
test('over the picture the text screen is there only when the program wrote on it', async () => {
  const page = await h.open(browser, server.url);
  const textShown = () => page.$eval('#text', (e) => getComputedStyle(e).display !== 'none' && e.children.length > 0);
  assert.equal(await textShown(), false, 'over the still picture');
  await page.keyboard.press('a');
  const frames = await page.evaluate(() => window.vulqaPage.frames);
  await h.until(page, 'the cycling', (n) => window.vulqaPage.frames > n + 2, {args: [frames]});
  assert.equal(await textShown(), false, 'over the cycling');
  await h.drop(page, new Uint8Array(100).fill(7), 'short.bin');
  await ended(page, 'the short file\'s end');
  assert.equal(await page.$eval('#picture', (e) => getComputedStyle(e).visibility), 'visible');
  assert.equal(await textShown(), true, 'the error report over the picture');
  assert.match((await h.textRows(page))[0], /^Runtime error 100 at /);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Run in the page before its scripts: each animation frame notes whether the
// first picture was drawn, whether the bar's words are laid out, and where
// the screen is, until a few frames after the words came.
function watchTheBar() {
  window.barFrames = [];
  const look = () => {
    const line = document.getElementById('status'), box = document.getElementById('screen');
    if (line && box) {
      const r = box.getBoundingClientRect();
      window.barFrames.push({picture: !!window.vulqaPage && window.vulqaPage.firstPicture !== null,
                             words: line.checkVisibility(), screen: [r.x, r.y, r.width, r.height],
                             at: performance.now()});
    }
    if (window.barFrames.filter((f) => f.words && f.picture).length < 3) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

// The first layout of text is what the picture would wait for longest, so
// where the bar is one row of a known height its words are laid out just
// after the first picture, with the screen where it stays; where the row's
// height depends on the words (narrow, or made for fingers) they are there
// with the picture. A slow network shows them without the picture.
test('the bar\'s words come just after the first picture where that moves nothing, with it elsewhere', async () => {
  const cases = [
    // [width, height, touch, words only after the picture]
    [800, 600, false, true],
    [640, 520, false, true],
    [481, 400, false, true],
    [480, 600, false, false],
    [800, 600, true, false],
  ];
  // The words come after 250 ms in any case: a load whose picture took
  // longer (a loaded machine) is tried again, a few times.
  const BAR_WAITS_MS = 250;
  for (const [width, height, touch, deferred] of cases) {
    const what = `${width} x ${height}${touch ? ', touch' : ''}`;
    for (let attempt = 1; ; ++attempt) {
      const page = await browser.newPage();
      await page.emulate({viewport: {width, height, deviceScaleFactor: 1, hasTouch: touch}, userAgent: await browser.userAgent()});
      await page.evaluateOnNewDocument(watchTheBar);
      await page.goto(server.url);
      const frames = await h.until(page, `${what}: three frames with the picture and the words`,
                                   () => window.barFrames.filter((f) => f.words && f.picture).length >= 3 && window.barFrames);
      const final = frames[frames.length - 1].screen;
      for (const frame of frames.filter((f) => f.picture)) assert.deepEqual(frame.screen, final, `${what}: the screen moved`);
      assert.equal(await status(page), 'vulqa.v: a key or a tap starts the colour cycling, another ends it');
      await page.close();
      const pictureAlone = frames.filter((f) => f.picture && !f.words);
      const late = frames.find((f) => f.picture).at >= BAR_WAITS_MS - 50;
      if (deferred && late && pictureAlone.length === 0 && attempt < 5) continue;
      assert.equal(pictureAlone.length > 0, deferred, `${what}: frames with the picture but not the words: ${pictureAlone.length}`);
      break;
    }
  }

  // A context of its own: the site's offline copy stays with it.
  const slow = await h.serve(site, {hold: ['/vulqa.v']});
  const context = await browser.createBrowserContext();
  try {
    const page = await h.open(context, slow.url, {picture: false});
    await h.until(page, 'the words "Loading…" while the sample is on its way',
                  () => document.getElementById('status').checkVisibility() && window.vulqaPage.state === 'loading' &&
                        document.getElementById('status').textContent === 'Loading…');
    slow.release();
    await h.until(page, 'the first picture', () => window.vulqaPage.firstPicture !== null);
    await page.close();
  } finally {
    await context.close();
    await slow.close();
  }
});

// The first picture waits for the presenter's module and the sample, both
// asked for as the page loads; the service worker, which fetches every file
// of the site to keep it, is registered only once that picture is shown. A
// browser context of its own: no worker of an earlier test on this address.
test('the module and the sample are asked for side by side; the offline copy is made after the first picture', async () => {
  const slow = await h.serve(site, {hold: ['/vulqa.wasm', '/vulqa.v']});
  const context = await browser.createBrowserContext();
  try {
    const page = await h.open(context, slow.url, {picture: false});
    await h.eventually('the requests for vulqa.wasm and vulqa.v to reach the server together', () => slow.held() === 2);
    const registered = () => page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r !== undefined));
    assert.equal(await registered(), false, 'a service worker before the first picture');
    slow.release();
    await h.until(page, 'the first picture', () => window.vulqaPage.firstPicture !== null);
    await h.eventually('the service worker to be registered', registered);
    assert.equal(mismatches(sample, await h.shot(page)), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await context.close();
    await slow.close();
  }
});

// The page's style and the service worker's registration are inside it, and
// the first visit asks for nothing else but page.js, the presenter, the
// sample and what a home screen wants. The offline copy holds every file
// that visit asked for.
test('the page\'s style comes inside it; the offline copy holds all the page asked for', async () => {
  const own = await h.serve(site);
  const context = await browser.createBrowserContext();
  try {
    const page = await h.open(context, own.url);
    // What the page itself asked for: the requests before the service
    // worker's script, since the worker, registered once the picture is up,
    // may already be keeping the site's files (index.html among them).
    const all = own.requests().map((r) => r.name);
    const asked = all.includes('/sw.js') ? all.slice(0, all.indexOf('/sw.js') + 1) : all;
    for (const file of ['/style.css', '/offline.js']) assert.ok(!asked.includes(file), `asked for ${file}`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).display), 'flex', 'the style is not applied');
    const expected = new Set(['/', '/page.js', '/vulqa.js', '/vulqa.wasm', '/vulqa.v', '/manifest.webmanifest', '/icon-192.png', '/sw.js']);
    assert.deepEqual(asked.filter((name) => !expected.has(name)), [], 'asked for more than the page needs');
    await h.until(page, 'the service worker in charge of the page', () => navigator.serviceWorker.ready.then(() => true));
    const kept = await h.until(page, 'the offline copy', async () => {
      const names = await Promise.all((await caches.keys()).map(async (key) =>
        (await (await caches.open(key)).keys()).map((request) => new URL(request.url).pathname)));
      // The worker is active once its install kept every file at once.
      return names.flat().length > 0 && names.flat();
    });
    const needed = own.requests().map((r) => r.name).filter((name) => name !== '/sw.js')
        .map((name) => name === '/' ? '/index.html' : name);
    assert.deepEqual(needed.filter((name) => !kept.includes(name)), [], 'asked for but not kept offline');
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await context.close();
    await own.close();
  }
});

// Once the service worker has the page, a visit's page is asked for by the
// browser as the worker starts (navigation preload), and only that once:
// the worker does not ask for it again after it has started.
test('under the service worker the page is asked for once, as the worker starts', async () => {
  const own = await h.serve(site);
  const context = await browser.createBrowserContext();
  try {
    const page = await h.open(context, own.url);
    await h.until(page, 'the service worker in charge of the page', () => navigator.serviceWorker.controller !== null);
    const before = own.requests().length;
    await page.reload();
    await h.until(page, 'the first picture again', () => window.vulqaPage && window.vulqaPage.firstPicture !== null);
    const pages = own.requests().slice(before).filter((r) => r.name === '/' || r.name === '/index.html');
    assert.equal(pages.length, 1, `the page asked for ${pages.length} times: ${pages.map((r) => r.name)}`);
    assert.equal(pages[0].headers['service-worker-navigation-preload'], 'true', 'not the navigation preload');
    assert.equal(mismatches(sample, await h.shot(page)), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await context.close();
    await own.close();
  }
});

// The page's own picture is the sample, or the one a link names in its
// place; a picture of the user's that comes while that is on its way wins,
// and the page stops the download.
test('a file dropped while the sample or a linked picture is still on its way is the one that stays', async () => {
  const linked = h.picture((i) => [63 - (i % 64), i % 64, (i * 7) % 64], (x, y) => (x + y) % 256);
  const mine = h.picture((i) => [i % 64, 63 - (i % 64), (i * 5) % 64], (x, y) => (x * 3 + y * 7) % 256);
  for (const [what, held, address] of [['the sample', '/vulqa.v', ''], ['a linked picture', '/linked.v', '?picture=linked.v']]) {
    const slow = await h.serve(site, {files: {'/linked.v': linked}, hold: [held]});
    try {
      const page = await h.open(browser, slow.url + address, {picture: false});
      // The module is ready (it maps keys) once the page has asked for its picture.
      await h.until(page, `the page to ask for ${what}`,
                    () => window.vulqaPage.mapKey('Shift', 'ShiftLeft', 0) !== null);
      await h.eventually(`the request for ${what} to reach the server`, () => slow.held() > 0);
      await h.drop(page, mine, 'mine.v');
      await h.until(page, 'mine.v on screen', () => window.vulqaPage.picture === 'mine.v' &&
                                                 window.vulqaPage.state === 'running' && window.vulqaPage.frames > 0);
      await h.eventually(`the page to stop the download of ${what}`, () => slow.cut() > 0);
      slow.release();
      const state = await page.evaluate(() => window.vulqaPage);
      assert.equal(state.sample, 'not needed', what);
      assert.equal(state.picture, 'mine.v', `${what} replaced the dropped picture`);
      assert.equal(state.runs, 1, what);
      assert.equal(mismatches(mine, await h.shot(page)), 0, what);
      assert.deepEqual(page.errors, [], what);
      await page.close();
    } finally {
      await slow.close();
    }
  }
});

// The program reads no more than 64768 bytes; a page that takes in the whole
// file runs out of its memory on one of a few MB.
test('a file dropped while a photo dropped before it is still being made is the one that stays', async () => {
  const mine = h.picture((i) => [(i * 3) % 64, i % 64, 63 - (i % 64)], (x, y) => (x * 7 + y) % 256);
  // The converter is held back, so the photo is still being made when the
  // second file comes.
  const slow = await h.serve(site, {hold: ['/convert.js']});
  try {
    const page = await h.open(browser, slow.url);
    const photo = await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(320, 240), c = canvas.getContext('2d');
      c.fillStyle = '#ff0000';
      c.fillRect(0, 0, 320, 240);
      return Array.from(new Uint8Array(await (await canvas.convertToBlob({type: 'image/png'})).arrayBuffer()));
    });
    const before = await page.evaluate(() => ({runs: window.vulqaPage.runs, photos: window.vulqaPage.photos}));
    await h.drop(page, photo, 'red.png');
    await h.eventually('the page to ask for the converter', () => slow.held() > 0);
    await h.drop(page, mine, 'mine.v');
    await h.until(page, 'mine.v on screen', (r) => window.vulqaPage.picture === 'mine.v' && window.vulqaPage.runs > r &&
                                                   window.vulqaPage.frames > 0, {args: [before.runs]});
    slow.release();
    await h.until(page, 'the photo made', (p) => window.vulqaPage.photos > p, {args: [before.photos]});
    const state = await page.evaluate(() => window.vulqaPage);
    assert.equal(state.picture, 'mine.v', 'the photo given before it took its place');
    assert.equal(state.runs, before.runs + 1);
    assert.match(await status(page), /^mine\.v: a key or a tap starts the colour cycling/);
    assert.equal(mismatches(mine, await h.shot(page)), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await slow.close();
  }
});

test('a picture file of megabytes, served or dropped, runs and shows as its first 64768 bytes', async () => {
  const head = h.picture((i) => [(i * 3) % 64, (i * 11) % 64, i % 64], (x, y) => (Math.floor(x / 8) + y * 5) % 256);
  for (const size of [4 * 1024 * 1024, 8 * 1024 * 1024]) {
    const served = await h.serve(site, {files: {'/vulqa.v': h.lengthened(head, size)}});
    try {
      const page = await h.open(browser, served.url);
      await h.until(page, `the served ${size}-byte vulqa.v to run`, () => window.vulqaPage.state === 'running');
      assert.equal(mismatches(head, await h.shot(page)), 0, `served, ${size} bytes`);
      assert.deepEqual(page.errors, [], `served, ${size} bytes`);
      await page.close();
    } finally {
      await served.close();
    }

    const page = await h.open(browser, server.url);
    await h.drop(page, head, 'large.v', {size});
    await h.until(page, `the dropped ${size}-byte large.v on screen`,
                  () => window.vulqaPage.picture === 'large.v' && window.vulqaPage.state === 'running' &&
                        window.vulqaPage.frames > 0);
    assert.equal(mismatches(head, await h.shot(page)), 0, `dropped, ${size} bytes`);
    assert.deepEqual(page.errors, [], `dropped, ${size} bytes`);
    await page.close();
  }
});

// A file that never ends, behind a link or as the sample: the page takes the
// picture's bytes and lets go of the rest, where a page that waits for the
// whole file waits for ever. The sample comes through the site's service
// worker once it is in charge, which must not wait for the rest either.
test('a picture file whose rest never comes, linked or served, runs as its first 64768 bytes', async () => {
  const head = h.picture((i) => [(i * 7) % 64, i % 64, (i * 13) % 64], (x, y) => (x * 5 + Math.floor(y / 4)) % 256);
  // The picture, then as much again of other bytes, and then nothing more.
  const start = h.lengthened(head, 2 * head.length);
  const shows = async (page, what) => {
    await h.until(page, `${what} to run`, () => window.vulqaPage && window.vulqaPage.state === 'running' &&
                                                window.vulqaPage.frames > 0);
    assert.equal(mismatches(head, await h.shot(page)), 0, what);
    assert.deepEqual(page.errors, [], what);
  };

  let served = await h.serve(site, {files: {'/endless.v': start}, unending: ['/endless.v']});
  try {
    const page = await h.open(browser, `${served.url}?picture=endless.v`, {picture: false});
    await shows(page, 'the linked picture');
    await h.eventually('the page to let go of the rest of the linked picture', () => served.cut() > 0);
    await page.close();
  } finally {
    await served.close();
  }

  // The site as it is, until its service worker is in charge; then a sample that never ends.
  const files = {}, unending = [];
  served = await h.serve(site, {files, unending});
  try {
    const page = await h.open(browser, served.url);
    await h.until(page, 'the service worker in charge', () => navigator.serviceWorker.controller !== null);
    files['/vulqa.v'] = start;
    unending.push('/vulqa.v');
    await page.reload();
    await shows(page, 'the sample, through the service worker');
    await page.close();
  } finally {
    await served.close();
  }
});

test('a linked picture whose server stops answering is given up, saying so, and nothing runs', async () => {
  const head = h.picture((i) => [i % 64, (i * 3) % 64, (i * 5) % 64], (x, y) => (x + y) % 256);
  const png = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A];
  // Each server accepts the request; then nothing more comes, before the
  // answer, within a picture, or within a photo.
  const files = {'/part.v': head.subarray(0, 1000), '/part.png': Buffer.from([...png, 0, 0, 0, 13])};
  const served = await h.serve(site, {files, unending: ['/part.v', '/part.png'], hold: ['/silent.v']});
  try {
    const cases = [
      {target: 'silent.v', says: /^silent\.v: 127\.0\.0\.1:\d+ sent nothing for 15 seconds: /},
      {target: 'part.v', says: /^part\.v: 127\.0\.0\.1:\d+ sent nothing for 15 seconds: /},
      {target: 'part.png', says: /^part\.png: 127\.0\.0\.1:\d+ sent nothing for 15 seconds: /},
    ];
    // Side by side: each waits the same quiet spell.
    const pages = await Promise.all(cases.map((c) => h.open(browser, `${served.url}?picture=${c.target}`, {picture: false})));
    for (const [i, c] of cases.entries()) {
      const page = pages[i];
      await h.until(page, `the page to give up on ${c.target}`, () => window.vulqaPage.state === 'failed', {seconds: 60});
      assert.match(await status(page), c.says, c.target);
      assert.match(await status(page), /try again later, or save the file and open it with “Open picture…”/, c.target);
      assert.equal(await page.evaluate(() => window.vulqaPage.runs), 0, `${c.target} ran`);
      assert.deepEqual(page.errors, [], c.target);
      await page.close();
    }
    await h.eventually('the page to let go of the answers it gave up on', () => served.cut() >= 2);
  } finally {
    await served.close();
  }
});

// The site's own server takes a request and then sends nothing more: after
// 15 seconds of that the line below names the file and says what to do, and
// the page goes on waiting for it. A picture of one's own still runs where
// only the sample is missing; the file that comes in the end runs as ever.
test('the site\'s own files whose server sends nothing more are named after 15 s of quiet; the page goes on', async () => {
  const mine = h.picture((i) => [(i * 11) % 64, 63 - (i % 64), i % 64], (x, y) => (x * 2 + y * 5) % 256);
  const says = (names, own) => new RegExp(`^The site's server \\(127\\.0\\.0\\.1:\\d+\\) has sent nothing more of ${names} ` +
      `for 15 seconds: reload the page to try again${own ? ', or open a picture of your own with “Open picture…”' : ''}\\.$`);
  const cases = [
    // [what, server options, the words, then: 'release' the held answers, or 'drop' a picture of one's own]
    ['the sample, before its answer', {hold: ['/vulqa.v']}, says('vulqa\\.v', true), 'release'],
    ['the sample, before its answer', {hold: ['/vulqa.v']}, says('vulqa\\.v', true), 'drop'],
    ['the sample, within it', {files: {'/vulqa.v': sample.subarray(0, 5000)}, unending: ['/vulqa.v']},
     says('vulqa\\.v', true), 'drop'],
    ['the module', {hold: ['/vulqa.wasm']}, says('vulqa\\.wasm', false), 'release'],
    ['the module and the sample', {hold: ['/vulqa.wasm', '/vulqa.v']}, says('vulqa\\.wasm and vulqa\\.v', false), 'release'],
    ['vulqa.js', {hold: ['/vulqa.js']}, says('vulqa\\.js', false), 'release'],
    ['page.js', {hold: ['/page.js']}, says('page\\.js', false), 'release'],
    // On the screen itself, where there is no line below it.
    ['the sample, embedded', {hold: ['/vulqa.v']}, says('vulqa\\.v', true), 'release', '?embed'],
  ];
  // A context of its own (no service worker of an earlier test on these
  // addresses), and side by side: each waits the same quiet spell. The
  // pictures are then captured one page at a time, each in front while it
  // is (h.shot), none waiting for its own frames behind it meanwhile.
  const context = await browser.createBrowserContext();
  const servers = [];
  const shots = [];  // [what, the page, the picture it shows]
  try {
    for (const [, options] of cases) servers.push(await h.serve(site, options));
    await Promise.all(cases.map(async ([what, , words, then, address = ''], i) => {
      const slow = servers[i];
      const page = await context.newPage();
      await page.setViewport({width: 800, height: 600, deviceScaleFactor: 1});
      page.errors = [];
      page.on('pageerror', (error) => page.errors.push(String(error)));
      page.on('console', (message) => { if (message.type() === 'error') page.errors.push(message.text()); });
      // Not waited for: a script held back holds up the page's load.
      const url = slow.url + address;
      page.goto(url, {timeout: 0}).catch(() => {});
      await h.eventually(`the page at ${url} for ${what}`, () => page.url() === url);
      const told = await h.until(page, `the line below to name what ${what} is missing`, (at) => {
        const line = location.href === at && (document.getElementById('status') || document.getElementById('notice'));
        return line && line.textContent !== 'Loading…' && {text: line.textContent, at: performance.now(), shown: line.checkVisibility()};
      }, {seconds: 60, args: [url]});
      assert.match(told.text, words, what);
      assert.ok(told.at >= 15000, `${what}: said after ${told.at} ms, before 15 s of quiet`);
      assert.equal(told.shown, true, `${what}: the words are not shown`);
      assert.equal(await page.evaluate(() => (window.vulqaPage ? window.vulqaPage.runs : 0)), 0, what);
      if (then === 'release') {
        slow.release();
        await h.until(page, `the first picture once ${what} came`,
                      () => window.vulqaPage !== undefined && window.vulqaPage.firstPicture !== null, {seconds: 30});
        if (address) assert.equal(await page.$('#notice'), null, `${what}: the words stay on the screen`);
        else assert.equal(await status(page), 'vulqa.v: a key or a tap starts the colour cycling, another ends it', what);
        shots.push([what, page, sample]);
      } else {
        await h.drop(page, mine, 'mine.v');
        await h.until(page, `mine.v on screen while ${what} is missing`, () => window.vulqaPage.picture === 'mine.v' &&
                                                   window.vulqaPage.state === 'running' && window.vulqaPage.frames > 0);
        assert.equal(await status(page), 'mine.v: a key or a tap starts the colour cycling, another ends it', what);
        shots.push([what, page, mine]);
      }
    }));
    for (const [what, page, file] of shots) {
      assert.equal(mismatches(file, await h.shot(page)), 0, what);
      assert.deepEqual(page.errors, [], what);
      await page.close();
    }
  } finally {
    await context.close();
    for (const slow of servers) await slow.close();
  }
});

// An image (known by its first bytes, not its name) is made into a picture
// by the converter's code in the page; a copy of the site without the
// converter or its quantizer says how to make one instead. Each file of the
// table is as long as a picture, and only its first bytes are an image's:
// the browser cannot decode it, and it is not run as a picture either.
test('images are made into pictures, or refused with how to make one where the site cannot; look-alikes run', async () => {
  const text = (t) => Array.from(t, (c) => c.charCodeAt(0));
  const le32 = (v) => [v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >>> 24) & 0xFF];
  const bmp = (infoSize, reserved) => [...text('BM'), ...le32(64854), ...le32(reserved), ...le32(54), ...le32(infoSize)];
  const fromPng = (png) => `save it as a PNG, then make a picture from that with vulqa-convert ${png} vulqa.v`;
  // [file name, its first bytes, the image it is (null: a picture file), how to make a picture of it]
  const table = [
    ['photo.png', [0x89, ...text('PNG\r\n'), 0x1A, 0x0A, 0, 0, 0, 13, ...text('IHDR')], 'PNG',
     'make a picture from it with vulqa-convert photo.png vulqa.v'],
    ['my photo.jpg', [0xFF, 0xD8, 0xFF, 0xE0, 0, 16, ...text('JFIF')], 'JPEG',
     'make a picture from it with vulqa-convert \'my photo.jpg\' vulqa.v'],
    ['-dash.jpeg', [0xFF, 0xD8, 0xFF, 0xE1], 'JPEG', 'make a picture from it with vulqa-convert ./-dash.jpeg vulqa.v'],
    ['picture.v', [0x89, ...text('PNG\r\n'), 0x1A, 0x0A], 'PNG', 'make a picture from it with vulqa-convert picture.v vulqa.v'],
    ['old.gif', text('GIF87a'), 'GIF', fromPng('old.png')],
    ['moving.gif', text('GIF89a'), 'GIF', fromPng('moving.png')],
    ['photo.webp', [...text('RIFF'), ...le32(64760), ...text('WEBPVP8 ')], 'WebP', fromPng('photo.png')],
    ['scan', bmp(40, 0), 'BMP', fromPng('scan.png')],
    ['os2.bmp', bmp(12, 0), 'BMP', fromPng('os2.png')],
    // Not images: run as pictures, whatever their names.
    ['sound.wav', [...text('RIFF'), ...le32(64760), ...text('WAVEfmt ')], null],
    ['bm.bmp', bmp(40, 7), null],
    ['bm-header.v', bmp(41, 0), null],
    ['gif86.gif', text('GIF86a'), null],
    ['png-ish.png', [0x89, ...text('PNG\r\n'), 0x1A, 0x0B], null],
    ['jpeg-ish.jpg', [0xFF, 0xD8, 0xFE], null],
    ['spiral.png', Array.from(sample.subarray(0, 16)), null],
  ];
  // The whole site, and copies without the converter's module or without
  // the quantizer: [what, the server, the file it lacks].
  const sites = [['the site', server, null]];
  for (const lacking of ['convert.js', 'image-q.mjs']) {
    sites.push([`the site without ${lacking}`, await h.serve(site, {missing: [`/${lacking}`]}), lacking]);
  }
  try {
    for (const [where, served, lacking] of sites) {
      const page = await h.open(browser, served.url);
      // A real image, 320 x 240 (4:3, so no bars) of four colours, one a quadrant.
      const png = await page.evaluate(async () => {
        const canvas = new OffscreenCanvas(320, 240), c = canvas.getContext('2d');
        [['#ff0000', 0, 0], ['#00ff00', 160, 0], ['#0000ff', 0, 120], ['#ffffff', 160, 120]].forEach(([colour, x, y]) => {
          c.fillStyle = colour;
          c.fillRect(x, y, 160, 120);
        });
        return Array.from(new Uint8Array(await (await canvas.convertToBlob({type: 'image/png'})).arrayBuffer()));
      });
      const rows = [['quadrants.png', png, 'PNG', 'make a picture from it with vulqa-convert quadrants.png vulqa.v', true],
                    ...table];
      for (const [name, first, image, how, real] of rows) {
        const file = real ? Uint8Array.from(first) : new Uint8Array(768 + 64000).fill(9);
        if (!real) file.set(first);
        const before = await page.evaluate(() => ({runs: window.vulqaPage.runs, picture: window.vulqaPage.picture}));
        await h.drop(page, file, name);
        const ran = () => h.until(page, `${name} to run, on ${where}`, (n, r) =>
            window.vulqaPage.picture === n && window.vulqaPage.runs > r && window.vulqaPage.state === 'running' &&
            window.vulqaPage.frames > 0, {args: [name, before.runs]});
        const saveShown = () => page.$eval('#save', (e) => !e.hidden);
        if (image === null) {
          await ran();
          assert.match(await status(page), /: a key or a tap starts the colour cycling/, `${name}, ${where}`);
          assert.equal(mismatches(file, await h.shot(page)), 0, `${name}, ${where}: not its own bytes`);
          assert.equal(await saveShown(), false, `${name}, ${where}: taken for a photo`);
          continue;
        }
        if (real && lacking === null) {
          // Made into a picture: the four quadrants, each one colour, in its place.
          await ran();
          assert.equal(await saveShown(), true, `${name}: no Save picture`);
          const shown = await h.shot(page);
          for (const [x, y, rgb] of [[80, 50, [255, 0, 0]], [240, 50, [0, 255, 0]], [80, 150, [0, 0, 255]],
                                     [240, 150, [255, 255, 255]]]) {
            const at = Math.floor(((y + 0.5) * shown.height) / 200) * shown.width + Math.floor(((x + 0.5) * shown.width) / 320);
            assert.ok(near(shown.rgba, at, rgb, 8), `${name}: ${x},${y} is not ${rgb}`);
          }
          continue;
        }
        // Not run: the line below says why, and the picture that was showing goes on.
        const said = await h.until(page, `the status to speak of ${name}, on ${where}`,
                                   (n) => !document.getElementById('status').textContent.endsWith('…') &&
                                          document.getElementById('status').textContent.startsWith(`${n}`) &&
                                          document.getElementById('status').textContent, {args: [name]});
        if (lacking === null) {
          assert.ok(said.startsWith(`${name}: the browser could not decode it as ${image} (`), `${where}: ${said}`);
        } else {
          const opening = `${name} is a ${image} image, and this copy of the page cannot make pictures of images (`;
          assert.ok(said.startsWith(opening) && said.endsWith(`): ${how}`) && said.includes(lacking), `${where}: ${said}`);
        }
        const after = await page.evaluate(() => window.vulqaPage);
        assert.equal(after.runs, before.runs, `${name} ran, on ${where}`);
        assert.equal(after.picture, before.picture, `${name} replaced the picture, on ${where}`);
        assert.equal(after.state, 'running', `${name}, ${where}`);
      }
      // A site that lacks a file logs its 404 and nothing else.
      assert.deepEqual(page.errors.filter((e) => !(lacking !== null && /404/.test(e))), [], where);
      await page.close();
    }
  } finally {
    for (const [, served] of sites.slice(1)) await served.close();
  }
});

test('keys: the PC\'s keys are taken from the page, the browser\'s keep their meaning', async () => {
  const page = await h.open(browser, server.url);
  // [key, code, ctrl, alt, shift, what the page makes of it]
  const table = [
    ['a', 'KeyA', 0, 0, 0, 'key'], ['A', 'KeyA', 0, 0, 1, 'key'], [' ', 'Space', 0, 0, 0, 'key'],
    ['é', 'Quote', 0, 0, 0, 'key'], ['Enter', 'Enter', 0, 0, 0, 'key'], ['Escape', 'Escape', 0, 0, 0, 'key'],
    ['Backspace', 'Backspace', 0, 0, 0, 'key'], ['Tab', 'Tab', 0, 0, 0, 'key'], ['Tab', 'Tab', 0, 0, 1, 'key'],
    ['ArrowDown', 'ArrowDown', 0, 0, 0, 'key'], ['PageDown', 'PageDown', 0, 0, 0, 'key'],
    ['Home', 'Home', 0, 0, 0, 'key'], ['Delete', 'Delete', 0, 0, 0, 'key'], ['F1', 'F1', 0, 0, 0, 'key'],
    ['F5', 'F5', 0, 0, 0, 'key'], ['F11', 'F11', 0, 0, 0, 'key'],
    ['F12', 'F12', 0, 0, 0, 'browser'], ['r', 'KeyR', 1, 0, 0, 'browser'], ['w', 'KeyW', 1, 0, 0, 'browser'],
    ['l', 'KeyL', 1, 0, 0, 'browser'], ['t', 'KeyT', 1, 0, 0, 'browser'], ['C', 'KeyC', 1, 0, 1, 'browser'],
    ['ArrowLeft', 'ArrowLeft', 0, 1, 0, 'browser'], ['Shift', 'ShiftLeft', 0, 0, 1, 'browser'],
    ['Control', 'ControlLeft', 1, 0, 0, 'browser'], ['Dead', 'BracketLeft', 0, 0, 0, 'browser'],
    ['Unidentified', '', 0, 0, 0, 'browser'], ['AudioVolumeUp', 'AudioVolumeUp', 0, 0, 0, 'browser'],
    ['Enter', 'Enter', 0, 1, 0, 'full screen'], ['c', 'KeyC', 1, 0, 0, 'break'], ['Pause', 'Pause', 1, 0, 0, 'break'],
    ['Cancel', 'Pause', 1, 0, 0, 'break'],
  ];
  const named = ([key, , ctrl, alt, shift]) => `${ctrl ? 'Ctrl+' : ''}${alt ? 'Alt+' : ''}${shift ? 'Shift+' : ''}${key}`;
  const press = ([key, code, ctrl, alt, shift]) => page.evaluate((k, c, ct, al, sh) =>
    !window.dispatchEvent(new KeyboardEvent('keydown', {
      key: k, code: c, ctrlKey: !!ct, altKey: !!al, shiftKey: !!sh, bubbles: true, cancelable: true})),
  key, code, ctrl, alt, shift);
  // The browser's keys first (events made in the page: a real Ctrl+W would
  // close the tab): left to the browser, and the picture still waits.
  const frames = await page.evaluate(() => window.vulqaPage.frames);
  for (const row of table.filter((r) => r[5] === 'browser')) {
    assert.equal(await press(row), false, `${named(row)}: its default was prevented`);
  }
  assert.equal(await page.evaluate(() => window.vulqaPage.frames), frames, 'a browser key reached the PC');
  // Two of the PC's keys (an extended key would end it at once: its second
  // byte waits in the buffer): each does nothing but be the PC's key.
  for (const row of [table[0], table[2]]) assert.equal(await press(row), true, `${named(row)}: not taken`);
  assert.equal((await ended(page, 'the end by two keys')).exitCode, 0);

  const meanings = ['browser', 'key', 'break', 'full screen'];
  for (const row of table) {
    const [key, code, ctrl, alt, shift, expected] = row;
    const meaning = await page.evaluate((k, c, m) => window.vulqaPage.mapKey(k, c, m), key, code,
                                        ctrl | (alt << 1) | (shift << 2));
    assert.equal(meanings[meaning], expected, named(row));
  }
  await page.close();
});

test('Alt+Enter and the button put the screen in full screen and back', async () => {
  const page = await h.open(browser, server.url);
  const fullScreen = () => page.evaluate(() => document.fullscreenElement && document.fullscreenElement.id);
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
  await h.until(page, 'full screen', () => document.fullscreenElement !== null);
  assert.equal(await fullScreen(), 'stage');
  assert.equal(await page.evaluate(() => window.vulqaPage.state), 'running', 'Alt+Enter is no key of the PC');
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
  await h.until(page, 'the window again', () => document.fullscreenElement === null);
  await page.click('#fullscreen');
  await h.until(page, 'full screen by the button', () => document.fullscreenElement !== null);
  await page.close();
});

test('while the still picture waits, the page does nothing', async () => {
  const page = await h.open(browser, server.url);
  const client = await page.createCDPSession();
  await client.send('Performance.enable');
  const metric = async (name) => (await client.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
  // Settled: the first frame drawn and nothing asked for since.
  await h.until(page, 'the page to settle', () => new Promise((resolve) => {
    const frames = window.vulqaPage.frames;
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.vulqaPage.frames === frames)));
  }));
  const frames = await page.evaluate(() => window.vulqaPage.frames);
  const busy = await metric('TaskDuration'), since = await metric('Timestamp');
  const seconds = 5;
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const busyAfter = await metric('TaskDuration'), sinceAfter = await metric('Timestamp');
  const share = (busyAfter - busy) / (sinceAfter - since);
  assert.ok(share < 0.01, `the main thread was busy ${(share * 100).toFixed(2)} % of ${seconds} s`);
  assert.equal(await page.evaluate(() => window.vulqaPage.frames), frames, 'frames drawn while nothing changed');
  assert.equal(await page.evaluate(() => window.vulqaPage.state), 'running');
  await page.close();
});

// `bytes` as the file `name` in a folder of its own, removed when the suite ends.
const temporary = [];
after(() => { for (const dir of temporary) fs.rmSync(dir, {recursive: true, force: true}); });
function writeTemp(name, bytes) {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vulqa-web-'));
  temporary.push(dir);
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}
