// How near the page's first picture can come to bench/minimal_page.html's:
// the page beside the least a page can do that runs this presenter's
// module, each measured as a ratio to the minimal page in the same run.
//   page           the site as it is, its service worker keeping its files
//   page, no worker  the same site with no worker (sw.js not found)
//   module         the minimal page, which also compiles and instantiates
//                  vulqa.wasm (instantiateStreaming, every import a function
//                  that does nothing) before it draws: no page that runs
//                  the module is sooner
//   glue           the module started through Emscripten's vulqa.js, the
//                  emulated PC run to its picture and that first frame drawn
//   ... + worker   the same with the site's service worker (its code as the
//                  site has it, keeping that page's own files), registered
//                  once the picture is drawn, as the site does
//   minimal        bench/minimal_page.html, the yardstick
// Every page has a browser and a server of its own (a worker belongs to its
// origin), and their loads take turns, the order turned by one each round.
// A visit again is a page loaded again in its browser (two loads first, not
// counted, so that a worker is installed and running); a first visit is one
// in a browser context of its own. Each load is timed as bench/web_page.js
// times it: to the first animation frame on which the centre of the largest
// canvas is not black. Medians, and the load average over the rounds.
//
// node bench/web_floors.js SITE_DIR ROUNDS MODES   (MODES: again, first or both)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/web/harness.js');
const {probeFirstPicture} = require('./first_picture_probe.js');

const [siteArg, roundsArg = '21', modesArg = 'both'] = process.argv.slice(2);
const site = path.resolve(siteArg || 'build-web/site');
const rounds = Number(roundsArg);
const modes = modesArg === 'both' ? ['again', 'first'] : [modesArg];
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};
const load = () => Number(fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);

// The floor pages share the minimal page's canvas and the way it is drawn:
// the 320 x 200 picture put on a canvas of its own, enlarged onto the shown
// one by whole numbers, scaled to 640 x 480 by the compositor.
const head = (title, early) => `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>${title}</title>
<style>html, body { margin: 0; background: #000; } canvas { display: block; width: 640px; height: 480px; }</style>
<script>
'use strict';
${early}
</script>
</head>
<body>
<canvas id="c" width="640" height="600"></canvas>
`;
const show = `
  const canvas = document.getElementById('c'), context = canvas.getContext('2d', {alpha: false});
  const source = document.createElement('canvas');
  source.width = 320;
  source.height = 200;
  source.getContext('2d', {alpha: false}).putImageData(image, 0, 0);
  context.imageSmoothingEnabled = false;
  context.drawImage(source, 0, 0, canvas.width, canvas.height);`;
// After the frame with the picture, as offline.js registers the site's.
const register = (worker) => worker ?
  `\n  requestAnimationFrame(() => setTimeout(() => navigator.serviceWorker.register('sw.js')));` : '';

// The module with do-nothing imports, then the sample as the minimal page
// draws it. `imports` lists the module's [module, name] pairs.
function modulePage(imports, worker) {
  const table = {};
  for (const [module, name] of imports) (table[module] ||= []).push(name);
  return head('the module\'s floor', `const stubs = {};
for (const [module, names] of Object.entries(${JSON.stringify(table)})) {
  stubs[module] = {};
  for (const name of names) stubs[module][name] = () => 0;
}
window.early = {
  instance: WebAssembly.instantiateStreaming(fetch('vulqa.wasm'), stubs),
  picture: fetch('vulqa.v').then((response) => response.arrayBuffer()),
};`) + `<script>
'use strict';
(async () => {
  const [, buffer] = await Promise.all([early.instance, early.picture]);
  const bytes = new Uint8Array(buffer);
  const image = new ImageData(320, 200);
  const pixels = new Uint32Array(image.data.buffer);
  const table = new Uint32Array(256);
  const level = (v) => Math.floor(((v % 64) * 255 + 31) / 63);
  for (let i = 0; i < 256; ++i) {
    table[i] = 0xFF000000 | (level(bytes[i * 3 + 2]) << 16) | (level(bytes[i * 3 + 1]) << 8) | level(bytes[i * 3]);
  }
  for (let i = 0; i < 64000; ++i) pixels[i] = table[bytes[768 + i]];${show}
  window.floorDrawn = 'the sample';${register(worker)}
})();
</script>
</body>
</html>
`;
}

// The module through vulqa.js, compiled as it comes (as index.html does),
// the sample handed to the emulated PC, the PC run to its picture and the
// frame it drew put on the canvas.
function gluePage(worker) {
  return head('the glue\'s floor', `window.early = {
  module: WebAssembly.compileStreaming(fetch('vulqa.wasm')),
  picture: fetch('vulqa.v').then((response) => response.arrayBuffer()),
};`) + `<script src="vulqa.js"></script>
<script>
'use strict';
(async () => {
  const presenter = await createVulqa({
    instantiateWasm(imports, receive) {
      early.module.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)));
      return {};
    },
  });
  const bytes = new Uint8Array(await early.picture);
  const at = presenter._malloc(bytes.length);
  presenter.HEAPU8.set(bytes, at);
  presenter._vulqa_web_picture(at, bytes.length);
  presenter._free(at);
  presenter._vulqa_web_start();
  const code = presenter._vulqa_web_run(0);
  const frame = presenter._vulqa_web_frame();
  const mode = new Uint32Array(presenter.HEAPU8.buffer, frame, 1)[0];
  const image = new ImageData(new Uint8ClampedArray(presenter.HEAPU8.buffer, frame + 24, 320 * 200 * 4), 320, 200);${show}
  // What the bench checks: the PC waits for its key, in the picture mode.
  window.floorDrawn = code === -2 && mode === 0x13 ? 'the picture' : \`run \${code}, mode \${mode}\`;${register(worker)}
})();
</script>
</body>
</html>
`;
}

// The site's service worker keeping `files`: its own code, its list of files
// written anew.
function workerFor(files) {
  const code = fs.readFileSync(path.join(site, 'sw.js'), 'utf8');
  const list = /^const FILES = \[[^\]]*\];$/m;
  if (!list.test(code)) throw new Error(`${site}/sw.js has no line "const FILES = [...];" to give the floors their files`);
  return code.replace(list, `const FILES = ${JSON.stringify(files)};`);
}

(async () => {
  for (const file of ['index.html', 'page.js', 'vulqa.js', 'vulqa.wasm', 'vulqa.v', 'sw.js']) {
    if (!fs.existsSync(path.join(site, file))) throw new Error(`${site}/${file} is missing: build the site first (tools/build-web)`);
  }
  if (!(rounds >= 1)) throw new Error(`rounds: ${roundsArg} is not a number of rounds`);
  const imports = WebAssembly.Module.imports(new WebAssembly.Module(fs.readFileSync(path.join(site, 'vulqa.wasm'))));
  const notFunctions = imports.filter((i) => i.kind !== 'function');
  if (notFunctions.length > 0) {
    throw new Error(`vulqa.wasm imports ${notFunctions.map((i) => `${i.module}.${i.name} (${i.kind})`).join(', ')}: the module's floor stubs functions only`);
  }

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vulqa-floors-'));
  const folder = (name, files) => {
    const dir = path.join(root, name);
    fs.mkdirSync(dir);
    for (const [file, what] of Object.entries(files)) {
      if (what === null) fs.symlinkSync(path.join(site, file), path.join(dir, file));
      else fs.writeFileSync(path.join(dir, file), what);
    }
    return dir;
  };
  const pages = [];
  try {
    const floor = (name, page, own, worker) => {
      const files = {'index.html': page};
      for (const file of own) files[file] = null;
      if (worker) files['sw.js'] = workerFor(['index.html', ...own]);
      pages.push({name, dir: folder(name.replace(/\W+/g, '_'), files), worker});
    };
    pages.push({name: 'page', dir: site, worker: true, site: true});
    pages.push({name: 'page, no worker', dir: site, missing: ['/sw.js'], site: true});
    floor('glue + worker', gluePage(true), ['vulqa.js', 'vulqa.wasm', 'vulqa.v'], true);
    floor('glue', gluePage(false), ['vulqa.js', 'vulqa.wasm', 'vulqa.v'], false);
    floor('module + worker', modulePage(imports.map((i) => [i.module, i.name]), true), ['vulqa.wasm', 'vulqa.v'], true);
    floor('module', modulePage(imports.map((i) => [i.module, i.name]), false), ['vulqa.wasm', 'vulqa.v'], false);
    pages.push({name: 'minimal', dir: folder('minimal', {'minimal_page.html': fs.readFileSync(path.join(__dirname, 'minimal_page.html')),
                                                         'vulqa.v': null}), file: 'minimal_page.html'});
    for (const mode of modes) {
      for (const page of pages) {
        page.server = await h.serve(page.dir, {missing: page.missing || []});
        page.browser = await h.launch();
        page.ms = [];
      }
      try {
        const once = async (page) => {
          const context = mode === 'first' ? await page.browser.browser.createBrowserContext() : page.browser.browser;
          const tab = await context.newPage();
          // The site's 4:3 area is 640 x 480 above its bar, as in bench/web_page.js.
          await tab.setViewport({width: 640, height: page.site ? 520 : 480, deviceScaleFactor: 1});
          await tab.evaluateOnNewDocument(probeFirstPicture);
          await tab.goto(page.server.url + (page.file || ''));
          const at = await h.until(tab, `the first picture of "${page.name}"`, () => window.benchFirstPicture);
          const drawn = page.site || page.file ? 'the picture' : await h.until(tab, `what "${page.name}" drew`, () => window.floorDrawn);
          if (drawn !== 'the picture' && drawn !== 'the sample') throw new Error(`"${page.name}" did not draw the PC's picture: ${drawn}`);
          const controlled = await tab.evaluate(() => navigator.serviceWorker.controller !== null);
          if (mode === 'again' && controlled !== Boolean(page.worker) && page.warm) {
            throw new Error(`"${page.name}" is ${controlled ? '' : 'not '}under a service worker on a visit again`);
          }
          await tab.close();
          if (mode === 'first') await context.close();
          return at;
        };
        if (mode === 'again') {
          for (const page of pages) {
            // The worker is registered after the first picture, by the page
            // that stays open, and controls the loads that come once it is
            // running.
            if (page.worker) {
              const tab = await page.browser.browser.newPage();
              await tab.goto(page.server.url + (page.file || ''));
              await h.until(tab, `the service worker of "${page.name}" to be running`, async () => {
                const registration = await navigator.serviceWorker.getRegistration();
                return Boolean(registration && registration.active && registration.active.state === 'activated');
              });
              await tab.close();
            }
            await once(page);
            await once(page);
            page.warm = true;
          }
        }
        const loads = [];
        for (let round = 0; round < rounds; ++round) {
          for (let i = 0; i < pages.length; ++i) {
            const page = pages[(i + round) % pages.length];
            page.ms.push(await once(page));
          }
          loads.push(load());
        }
        const minimal = median(pages[pages.length - 1].ms);
        console.log(`${mode === 'again' ? 'visit again' : 'first visit'}: ${rounds} loads of each, load average ` +
                    `${median(loads).toFixed(2)} (${Math.min(...loads).toFixed(2)}-${Math.max(...loads).toFixed(2)})`);
        console.log(`  ${''.padEnd(18)} ${'ms'.padStart(7)} ${'/minimal'.padStart(9)}`);
        for (const page of pages) {
          const ms = median(page.ms);
          console.log(`  ${page.name.padEnd(18)} ${ms.toFixed(1).padStart(7)} ${`${(ms / minimal).toFixed(2)}x`.padStart(9)}`);
        }
      } finally {
        for (const page of pages) {
          if (page.browser) await page.browser.close();
          if (page.server) await page.server.close();
          page.browser = page.server = null;
          page.warm = false;
        }
      }
    }
  } finally {
    fs.rmSync(root, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(`web_floors: ${error.message || error}`);
  process.exit(1);
});
