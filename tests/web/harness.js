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
// plain as any file host: no special headers but `headers`.
async function serve(root, {headers = {}} = {}) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.join(root, name.endsWith('/') ? `${name}index.html` : name);
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', ...headers});
      response.end(data);
    });
  });
  for (let port = 18000; port < 18100; ++port) {
    const listening = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (listening) {
      return {url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      })};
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

// A page of `width` x `height` CSS pixels on the site, running the sample.
async function open(browser, url, {width = 800, height = 600} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width, height, deviceScaleFactor: 1});
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.errors = errors;
  await page.goto(url);
  await until(page, 'the first picture', () => window.vulqaPage && window.vulqaPage.firstPicture !== null);
  return page;
}

// The screen as shown (a screenshot, so what the compositor made of the
// canvas), decoded in the page: {x, y, width, height, rgba} of the 4:3 area.
async function shot(page) {
  const rect = await page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return {x: r.x, y: r.y, width: r.width, height: r.height};
  });
  const png = await page.screenshot({encoding: 'base64', clip: rect});
  const decoded = await page.evaluate(async (data) => {
    const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
    const c = new OffscreenCanvas(image.width, image.height).getContext('2d');
    c.drawImage(image, 0, 0);
    return {width: image.width, height: image.height, rgba: Array.from(c.getImageData(0, 0, image.width, image.height).data)};
  }, png);
  // width and height are CSS pixels; pixelWidth and pixelHeight the
  // screenshot's own (more, on a screen of several device pixels each).
  return {...rect, pixelWidth: decoded.width, pixelHeight: decoded.height, rgba: Uint8Array.from(decoded.rgba)};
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

// Drops `bytes` on the page as the file `name`, as dragging it from a file
// manager does.
async function drop(page, bytes, name) {
  await page.evaluate((data, fileName) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(data)], fileName));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.getElementById('stage').dispatchEvent(
          new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }
  }, Array.from(bytes), name);
}

module.exports = {serve, launch, until, open, shot, textRows, picture, drop};
