// The web page in headless chromium (software compositing, --disable-gpu):
// the CPU of the whole browser (its browser, renderer and helper processes
// together) over SECONDS of the still picture and of the cycling, the time
// from navigation to the first picture (median of five loads), and how often
// the machine was run (once an animation frame) and how many steps it made a
// second while cycling (8,333 at the native speed), with the page's own
// share of that: its main thread's busy time and the part of it in script
// and WebAssembly (Chromium's own counters); and beside it the CPU of
// bench/minimal_page.html, the least a page does for the same frames.
//
// node bench/web_page.js SITE_DIR [SECONDS]   (prints "name value" lines)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/web/harness.js');

const site = path.resolve(process.argv[2] || 'build-web/site');
const seconds = Number(process.argv[3] || 10);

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
  const server = await h.serve(root);
  const {browser, close} = await h.launch();
  try {
    const pids = () => tree(browser.process().pid);
    // A page whose 4:3 area is 640 x 480, as the native window on an 800 x 600 screen.
    const page = await h.open(browser, server.url, {width: 640, height: 600});
    const bar = await page.$eval('#bar', (e) => e.getBoundingClientRect().height);
    await page.setViewport({width: 640, height: Math.ceil(480 + bar), deviceScaleFactor: 1});
    await h.until(page, 'the 640 x 480 area', () => document.getElementById('screen').getBoundingClientRect().height === 480);
    const client = await page.createCDPSession();
    await client.send('Performance.enable');
    const metrics = async () => Object.fromEntries(
        (await client.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    await pause(0.5);
    // The processes as they are now: the page's renderer came with the page.
    let running = pids();
    let before = cpu(running);
    await pause(seconds);
    const still = cpu(running) - before;
    await page.keyboard.press('a');
    await pause(0.5);
    const wakes = await page.evaluate(() => window.vulqaPage.wakes);
    const tests = await page.evaluate(() => [window.vulqaPage.keyTests(), performance.now()]);
    const frames = await page.evaluate(() => window.vulqaPage.frames);
    running = pids();
    const threadBefore = await metrics();
    before = cpu(running);
    await pause(seconds);
    const cycling = cpu(running) - before;
    const threadAfter = await metrics();
    const wakesAfter = await page.evaluate(() => window.vulqaPage.wakes);
    const testsAfter = await page.evaluate(() => [window.vulqaPage.keyTests(), performance.now()]);
    const framesAfter = await page.evaluate(() => window.vulqaPage.frames);
    await page.close();

    const firsts = [];
    for (let i = 0; i < 5; ++i) {
      const p = await h.open(browser, server.url, {width: 640, height: 520});
      firsts.push(await p.evaluate(() => window.vulqaPage.firstPicture));
      await p.close();
    }
    firsts.sort((a, b) => a - b);

    const minimal = await browser.newPage();
    await minimal.setViewport({width: 640, height: 480, deviceScaleFactor: 1});
    await minimal.goto(`${server.url}minimal_page.html`);
    await h.until(minimal, 'the yardstick\'s frames', () => window.frames_drawn > 10);
    await pause(0.5);
    running = pids();
    before = cpu(running);
    const minimalFrames = await minimal.evaluate(() => window.frames_drawn);
    await pause(seconds);
    const minimalCycling = cpu(running) - before;
    const minimalFramesAfter = await minimal.evaluate(() => window.frames_drawn);
    await minimal.close();

    const per10 = 10 / seconds;
    console.log(`cpu_still ${(still * per10).toFixed(3)}`);
    console.log(`cpu_cycling ${(cycling * per10).toFixed(3)}`);
    console.log(`main_thread_cycling ${((threadAfter.TaskDuration - threadBefore.TaskDuration) * per10).toFixed(3)}`);
    console.log(`script_cycling ${((threadAfter.ScriptDuration - threadBefore.ScriptDuration) * per10).toFixed(3)}`);
    console.log(`steps_per_s ${((testsAfter[0] - tests[0]) * 1000 / (testsAfter[1] - tests[1])).toFixed(0)}`);
    console.log(`wakes_per_s ${((wakesAfter - wakes) / seconds).toFixed(0)}`);
    console.log(`frames_per_s ${((framesAfter - frames) / seconds).toFixed(1)}`);
    console.log(`first_picture_ms ${firsts[2].toFixed(1)}`);
    console.log(`minimal_cpu_cycling ${(minimalCycling * per10).toFixed(3)}`);
    console.log(`minimal_frames_per_s ${((minimalFramesAfter - minimalFrames) / seconds).toFixed(1)}`);
  } finally {
    await close();
    await server.close();
    fs.rmSync(root, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(`web_page: ${error.message || error}`);
  process.exit(1);
});
