// The web page and bench/minimal_page.html (the least a page does for the
// same frames) in headless chromium (software compositing, --disable-gpu),
// each in a browser of its own, both at once: the CPU of each whole browser
// (its browser, renderer and helper processes together) over SECONDS of the
// cycling, medians of RUNS periods, with the load average; the page's still
// picture; how often the machine woke from its sleeps and how many steps it
// made a second while cycling (8,333 at the native speed); the frames each
// drew a second. Then the time from navigation to the first picture of each,
// both to one end point: the first animation frame on which the centre of the
// page's canvas is no longer black (medians of 11 loads each, interleaved),
// on a first visit (a browser context of its own for each load) and on a
// visit again (one context, the page's service worker running).
// Both are served alike, by one server: with LAST_MODIFIED=1 in the
// environment it tells every file's Last-Modified (which lets the browser
// keep and revalidate the files, and reuse its compiled code), else nothing.
//
// node bench/web_page.js SITE_DIR [SECONDS [RUNS]]   (prints "name value" lines)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/web/harness.js');
const {probeFirstPicture} = require('./first_picture_probe.js');

const site = path.resolve(process.argv[2] || 'build-web/site');
const seconds = Number(process.argv[3] || 10);
const runs = Number(process.argv[4] || 3);
const FIRST_LOADS = 11;  // loads of each page for each kind of visit
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const load = () => Number(fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);

// The browser's process and all below it.
function tree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const all = [];
  const visit = (pid) => { all.push(pid); for (const child of children.get(pid) || []) visit(child); };
  visit(root);
  return all;
}
// CPU seconds of the processes so far, every thread, from the scheduler's nanoseconds.
function cpu(pids) {
  let ns = 0;
  for (const pid of pids) {
    try {
      for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      }
    } catch {
      // gone meanwhile
    }
  }
  return ns / 1e9;
}
const pause = (s) => new Promise((r) => setTimeout(r, s * 1000));

(async () => {
  // The site and the yardstick page, served together.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vulqa-bench-'));
  for (const file of fs.readdirSync(site)) fs.symlinkSync(path.join(site, file), path.join(root, file));
  fs.symlinkSync(path.join(__dirname, 'minimal_page.html'), path.join(root, 'minimal_page.html'));
  const server = await h.serve(root, {lastModified: process.env.LAST_MODIFIED === '1'});
  const ours = await h.launch();
  const theirs = await h.launch();
  try {
    const treeOf = (b) => () => tree(b.browser.process().pid);
    // A page whose 4:3 area is 640 x 480, as the native window on an 800 x 600 screen.
    const page = await h.open(ours.browser, server.url, {width: 640, height: 600});
    const bar = await page.$eval('#bar', (e) => e.getBoundingClientRect().height);
    await page.setViewport({width: 640, height: Math.ceil(480 + bar), deviceScaleFactor: 1});
    await h.until(page, 'the 640 x 480 area', () => document.getElementById('screen').getBoundingClientRect().height === 480);
    await pause(0.5);
    // The processes as they are now: the page's renderer came with the page.
    let running = treeOf(ours)();
    let before = cpu(running);
    await pause(seconds);
    const still = cpu(running) - before;
    const stillLoad = load();

    const minimal = await theirs.browser.newPage();
    await minimal.setViewport({width: 640, height: 480, deviceScaleFactor: 1});
    await minimal.goto(`${server.url}minimal_page.html`);
    await h.until(minimal, 'the yardstick\'s frames', () => window.frames_drawn > 10);
    await page.keyboard.press('a');
    await pause(0.5);

    const cycling = [], minimalCycling = [], loads = [];
    const count = () => Promise.all([
      page.evaluate(() => [window.vulqaPage.wakes, window.vulqaPage.keyTests(), window.vulqaPage.frames, performance.now()]),
      minimal.evaluate(() => window.frames_drawn)]);
    const [first, firstMinimal] = await count();
    for (let i = 0; i < runs; ++i) {
      const a = treeOf(ours)(), b = treeOf(theirs)();
      const ca = cpu(a), cb = cpu(b);
      await pause(seconds);
      cycling.push(cpu(a) - ca);
      minimalCycling.push(cpu(b) - cb);
      loads.push(load());
    }
    const [last, lastMinimal] = await count();
    const span = (last[3] - first[3]) / 1000;
    await page.close();
    await minimal.close();

    // First pictures, the two pages' loads taking turns: first visits, each
    // in a browser context of its own (nothing kept from before: no caches,
    // no service worker), then visits again in the one context (where the
    // page's service worker keeps its files; the yardstick keeps nothing).
    const firstOf = async (opener, url, width, height) => {
      const p = await opener.newPage();
      await p.setViewport({width, height, deviceScaleFactor: 1});
      await p.evaluateOnNewDocument(probeFirstPicture);
      await p.goto(url);
      const at = await h.until(p, 'the first picture on the canvas', () => window.benchFirstPicture);
      await p.close();
      return at;
    };
    const visits = async (fresh) => {
      const ms = [], minimalMs = [], loads = [];
      for (let i = 0; i < FIRST_LOADS; ++i) {
        for (const [b, url, height, into] of [[ours, server.url, 520, ms], [theirs, `${server.url}minimal_page.html`, 480, minimalMs]]) {
          const opener = fresh ? await b.browser.createBrowserContext() : b.browser;
          into.push(await firstOf(opener, url, 640, height));
          if (fresh) await opener.close();
        }
        loads.push(load());
      }
      return {ms: median(ms), minimal: median(minimalMs), load: median(loads)};
    };
    const firstVisit = await visits(true);
    const returnVisit = await visits(false);

    const per10 = 10 / seconds;
    console.log(`cpu_still ${(still * per10).toFixed(3)}`);
    console.log(`load_still ${stillLoad.toFixed(2)}`);
    console.log(`cpu_cycling ${(median(cycling) * per10).toFixed(3)}`);
    console.log(`minimal_cpu_cycling ${(median(minimalCycling) * per10).toFixed(3)}`);
    console.log(`load_cycling ${median(loads).toFixed(2)}`);
    console.log(`steps_per_s ${((last[1] - first[1]) / span).toFixed(0)}`);
    console.log(`wakes_per_s ${((last[0] - first[0]) / span).toFixed(0)}`);
    console.log(`frames_per_s ${((last[2] - first[2]) / span).toFixed(1)}`);
    console.log(`minimal_frames_per_s ${((lastMinimal - firstMinimal) / span).toFixed(1)}`);
    console.log(`first_picture_ms ${firstVisit.ms.toFixed(1)}`);
    console.log(`minimal_first_picture_ms ${firstVisit.minimal.toFixed(1)}`);
    console.log(`load_first ${firstVisit.load.toFixed(2)}`);
    console.log(`again_first_picture_ms ${returnVisit.ms.toFixed(1)}`);
    console.log(`again_minimal_first_picture_ms ${returnVisit.minimal.toFixed(1)}`);
    console.log(`load_again ${returnVisit.load.toFixed(2)}`);
  } finally {
    await ours.close();
    await theirs.close();
    await server.close();
    fs.rmSync(root, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(`web_page: ${error.message || error}`);
  process.exit(1);
});
