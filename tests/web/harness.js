// What the browser suites share: the site served on 127.0.0.1 by a server of
// their own, Debian's chromium started headless on a fresh profile, and ways
// to wait for the page and to read back what it shows.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.mjs': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
};

// A static file server for `root` on the first free port of 18000-18099, as
// plain as any file host: no special headers but `headers`. `files` serves
// bytes of the test's own at some paths ('/vulqa.v': ...); `missing` paths
// are not found (a site without them); a request for a path in `hold` waits
// until release() (a slow network, as slow as the test needs); a path in
// `unending` sends its bytes and then nothing more, never ending (a file
// whose rest is still on its way). cut() counts the answers the page gave
// up on: their connection closed before they ended. requests() lists what
// was asked for so far, in order: {name, headers}. With `lastModified` each
// file from `root` goes out with its Last-Modified (its time on the disk),
// and a request that has it already is answered 304, as most file hosts do.
// A path that is not percent-encoding ('/%zz') is answered 400.
async function serve(root, {files = {}, missing = [], hold = [], unending = [], headers = {}, lastModified = false} = {}) {
  const held = [];  // the answers waiting for release()
  let released = false;
  let cut = 0;
  const requests = [];
  const send = (response, file, request) => {
    if (missing.includes(file.name)) {
      response.writeHead(404).end();
      return;
    }
    if (Object.hasOwn(files, file.name)) {
      response.writeHead(200, {'Content-Type': 'application/octet-stream', ...headers});
      if (unending.includes(file.name)) response.write(files[file.name]);
      else response.end(files[file.name]);
      return;
    }
    fs.readFile(file.path, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      const dated = lastModified ? {'Last-Modified': fs.statSync(file.path).mtime.toUTCString()} : {};
      if (lastModified && request.headers['if-modified-since'] === dated['Last-Modified']) {
        response.writeHead(304, {...dated, ...headers}).end();
        return;
      }
      // Its length told, as file hosts tell it.
      response.writeHead(200, {'Content-Type': TYPES[path.extname(file.path)] || 'application/octet-stream',
                               'Content-Length': data.length, ...dated, ...headers});
      response.end(data);
    });
  };
  const server = http.createServer((request, response) => {
    // A page that gave up on an answer closes its connection; what is
    // written to it after that goes nowhere.
    response.on('error', () => {});
    response.on('close', () => { if (!response.writableFinished) ++cut; });
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      // Not a path a file could have ('/%zz'): an answer, as any file host gives.
      requests.push({name: request.url, headers: request.headers});
      response.writeHead(400).end();
      return;
    }
    requests.push({name, headers: request.headers});
    const file = {name, path: path.join(root, name.endsWith('/') ? `${name}index.html` : name)};
    if (!file.path.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    if (hold.includes(name) && !released) held.push(() => send(response, file, request));
    else send(response, file, request);
  });
  const release = () => {
    released = true;
    for (const answer of held.splice(0)) answer();
  };
  for (let port = 18000; port < 18100; ++port) {
    const listening = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (listening) {
      return {
        url: `http://127.0.0.1:${port}/`,
        held: () => held.length,
        cut: () => cut,
        requests: () => [...requests],
        release,
        // Answers still open (held, unending, kept alive) are cut.
        close: () => {
          release();
          return new Promise((r) => {
            server.close(r);
            server.closeAllConnections();
          });
        },
      };
    }
  }
  throw new Error('no free port in 18000-18099 on 127.0.0.1');
}

// The system's chromium, found on PATH.
function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

async function launch() {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('chromium is not on PATH (tools/install-deps installs it)');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vulqa-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                // A tab that is not shown is not throttled: the tests look at
                // several pages one after the other.
                '--disable-background-timer-throttling', '--disable-renderer-backgrounding'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath, headless: false, args, pipe: true,
                                          defaultViewport: null, protocolTimeout: 60000});
  const close = async () => {
    await browser.close().catch(() => {});
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return {browser, close};
}

// Polls `probe` (a function run in the page, with `args`) until it gives a
// truthy value; fails after `seconds` naming what it waited for.
async function until(page, what, probe, {seconds = 20, args = []} = {}) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    last = await page.evaluate(probe, ...args);
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`waited ${seconds} s for ${what}; last saw ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Polls `check` (a function in the test) until it gives a truthy value;
// fails after `seconds` naming what it waited for.
async function eventually(what, check, {seconds = 20} = {}) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`waited ${seconds} s for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A page of `width` x `height` CSS pixels on the site, running the sample
// (unless `picture` is false: then it is only loaded).
async function open(browser, url, {width = 800, height = 600, picture = true} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width, height, deviceScaleFactor: 1});
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.errors = errors;
  await page.goto(url);
  if (!picture) return page;
  await until(page, 'the first picture', () => window.vulqaPage && window.vulqaPage.firstPicture !== null);
  return page;
}

// The screen as shown (a screenshot, so what the compositor made of the
// canvas), decoded in the page: {x, y, width, height, rgba} of the 4:3 area.
async function shot(page) {
  const rect = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return {x: r.x, y: r.y, width: r.width, height: r.height, left: window.scrollX, top: window.scrollY};
  });
  // The capture takes the page's coordinates, which a scrolled page's
  // differ from the viewport's by the scroll.
  const clip = {x: rect.x + rect.left, y: rect.y + rect.top, width: rect.width, height: rect.height};
  // Within the viewport as it is: a capture beyond it resizes the page for
  // a moment, and the page lays itself out again, which would hide a page
  // that had not.
  // In front first: a tab behind others may commit no frame for the
  // capture to take, and the capture would wait for ever.
  await page.bringToFront();
  const png = await page.screenshot({encoding: 'base64', clip, captureBeyondViewport: false});
  const decoded = await page.evaluate(async (data) => {
    const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
    const c = new OffscreenCanvas(image.width, image.height).getContext('2d');
    c.drawImage(image, 0, 0);
    return {width: image.width, height: image.height, rgba: Array.from(c.getImageData(0, 0, image.width, image.height).data)};
  }, png);
  // width and height are CSS pixels; pixelWidth and pixelHeight the
  // screenshot's own (more, on a screen of several device pixels each).
  return {x: rect.x, y: rect.y, width: rect.width, height: rect.height,
          pixelWidth: decoded.width, pixelHeight: decoded.height, rgba: Uint8Array.from(decoded.rgba)};
}

// The rows of the text screen as the page shows them.
function textRows(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#text .row'), (row) => row.textContent));
}

// A picture file: 768 bytes of palette (0-63), then 64000 pixels.
function picture(palette, pixelAt) {
  const bytes = new Uint8Array(768 + 64000);
  for (let i = 0; i < 256; ++i) bytes.set(palette(i), i * 3);
  for (let y = 0; y < 200; ++y) {
    for (let x = 0; x < 320; ++x) bytes[768 + y * 320 + x] = pixelAt(x, y);
  }
  return bytes;
}

// `bytes` gone on to `size` bytes in all, with what follows them nothing like
// a picture: 0xA5 and a count, by turns.
function lengthened(bytes, size) {
  const file = Buffer.alloc(size);
  file.set(bytes);
  for (let i = bytes.length; i < size; ++i) file[i] = (i - bytes.length) % 2 === 0 ? 0xA5 : ((i - bytes.length) >> 1) & 0xFF;
  return file;
}

// Drops `bytes` on the page as the file `name`, as dragging it from a file
// manager does. With `size`, the file is lengthened() to that many bytes,
// made in the page.
async function drop(page, bytes, name, {size = bytes.length} = {}) {
  await page.evaluate((data, fileName, fileSize) => {
    const parts = [Uint8Array.from(data)];
    if (fileSize > data.length) {
      const rest = new Uint8Array(fileSize - data.length);
      for (let i = 0; i < rest.length; ++i) rest[i] = i % 2 === 0 ? 0xA5 : (i >> 1) & 0xFF;
      parts.push(rest);
    }
    const transfer = new DataTransfer();
    transfer.items.add(new File(parts, fileName));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.getElementById('stage').dispatchEvent(
          new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }
  }, Array.from(bytes), name, size);
}

module.exports = {serve, launch, until, eventually, open, shot, textRows, picture, lengthened, drop};
