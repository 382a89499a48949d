// The page around the presenter: it makes the WebAssembly module, hands it
// the picture and the keys (a tap or a click on the screen is one too), runs
// it once per animation frame for the time that passed and draws its screen
// when the adapter changed, and says how each run ended. While the still
// picture waits for its key no frame is asked for: the page does nothing
// until a key comes. The presenter's module and the sample are fetched from
// the start and side by side (index.html asks for them), and a run's first
// screen is drawn as soon as it starts, not a frame later. A picture
// can come from a link (?picture=URL), and a photo is made into a picture in
// the page by the converter's own code (convert.js) and a quantizer
// (image-q.mjs); ?embed shows the screen alone.
'use strict';

(() => {
  // Only these are read from the page's address: the picture's link, and
  // whether the page is embedded in another.
  const query = new URLSearchParams(location.search);
  const embedded = query.has('embed');
  const pictureLink = query.get('picture');
  // What index.html asked for at once: the presenter's compiled module, and
  // the sample unless a link names the picture. `ownLoad` stops the download
  // of the page's own picture (the sample, or the one a link names) when the
  // user's comes first.
  // `readStart` reads no more of a response's body than the page needs.
  // `quietSeconds` is how long a server may send nothing before the page
  // says so (index.html, for the site's own files) or gives it up (below,
  // for a linked picture's).
  const {presenter: compiled, sample: sampleAnswer, ownLoad, readStart, pictureBytes: PICTURE_BYTES,
         quietSeconds: QUIET_SECONDS} = window.vulqaEarly;
  const WIDTH = 320, HEIGHT = 200;
  const TEXT_ROWS = 25, CELL_STRIDE = 80;
  const PICTURE_MODE = 0x13;

  // The 16 colours of the text attributes.
  const CGA = ['#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
               '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff'];
  // Code page 437 as Unicode, so that the text screen shows the PC's characters.
  const CP437 = ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼' +
      ' !"#$%&\'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂' +
      'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
      '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

  // How a run ended, by its exit code.
  const ENDINGS = {
    0: 'ended with exit code 0',
    255: '255: ended by the break key',
    2: '2: no vulqa.v',
    3: '3: the path to the picture does not exist',
    4: '4: too many open files',
    5: '5: access denied',
    100: '100: the picture file is too short',
    1: '1: the presenter failed (the browser console says why)',
  };
  function ending(code) {
    if (code in ENDINGS) return ENDINGS[code];
    if (code >= 150 && code <= 162) return `${code}: device error ${code - 150}`;
    return `${code}: ended with exit code ${code}`;
  }

  // What to do after an error report: the presenter's own words for it, as
  // every host gives them ('' when there is nothing to add).
  function hint(code, name) {
    return module.ccall('vulqa_web_hint', 'string', ['number', 'string'], [code, name]);
  }

  const $ = (id) => document.getElementById(id);
  const stage = $('stage'), screenBox = $('screen'), canvas = $('picture'), textBox = $('text');
  const statusLine = $('status'), againButton = $('again'), openButton = $('open');
  const fullScreenButton = $('fullscreen'), fileInput = $('file'), dropZone = $('drop');
  const breakButton = $('break'), linkButton = $('link'), saveButton = $('save'), bar = $('bar');

  if (embedded) {
    document.documentElement.classList.add('embed');
    bar.remove();
  }
  const context = canvas.getContext('2d', {alpha: false});

  // The 320 x 200 picture as the adapter has it.
  const source = document.createElement('canvas');
  source.width = WIDTH;
  source.height = HEIGHT;
  const sourceContext = source.getContext('2d', {alpha: false});

  // What tests and benchmarks read: the run's state and a few counters.
  const page = window.vulqaPage = {
    state: 'loading',  // loading, running, ended, failed
    exitCode: null,
    picture: null,
    // The page's own picture (the sample, or the one a link names in its
    // place): loading, shown, not needed (a picture of the user's came
    // first), failed.
    sample: 'loading',
    firstPicture: null,  // performance.now() when the first picture was drawn
    frames: 0,  // frames drawn in this run (the screen had changed)
    wakes: 0,  // times the machine ran: animation frames, and each run's start
    runs: 0,
    settled: false,  // the first picture shown, or none to come (see settled())
    photos: 0,  // photos opened or dropped that were made into pictures or refused
    ready: false,  // the presenter's module is here: a picture given now runs at once
  };

  let module = null;
  let running = false;
  let last = null;  // the picture of the last run, for Run again
  let frameAsked = false;
  let ranAt = 0;  // performance.now() up to which the machine has been given its time
  let seenPicture = -1, seenText = -1, mode = -1;
  let area = {x: 0, y: 0, width: 0, height: 0};  // device pixels
  let fontRatio = null;  // advance / size of the text font, measured once it is needed

  // Always as text: a name from a link may hold anything.
  function setStatus(text) {
    statusLine.textContent = text;
  }

  // Why no picture shows at all. Embedded, with no line below the screen,
  // it is said on the screen itself, until a run starts.
  let notice = null;
  function setProblem(text) {
    setStatus(text);
    if (!embedded) return;
    if (!notice) {
      notice = document.createElement('p');
      notice.id = 'notice';
      stage.appendChild(notice);
    }
    notice.textContent = text;
  }

  // What index.html's watch says of the site's files that have not come, and
  // what the line says now.
  page.tell = (text) => {
    showBar();
    setProblem(text);
  };
  page.told = () => statusLine.textContent;

  // --- frames ---

  // What vulqa_web_run says when the run goes on (else its exit code).
  const CYCLING = -1, WAITS_FOR_KEY = -2;

  function requestFrame() {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(runFrame);
  }

  function runFrame(now) {
    frameAsked = false;
    if (running) advance(now);
  }

  // The machine's time up to `now`, then its screen. Frames go on while the
  // picture moves; waiting for a key, the page asks for none.
  function advance(now) {
    const elapsed = Math.max(0, now - ranAt);
    ranAt = Math.max(ranAt, now);
    ++page.wakes;
    let code;
    try {
      code = module._vulqa_web_run(elapsed);
    } catch (error) {
      stopped();
      fail(`The presenter stopped: ${error}`);
      return;
    }
    drawFrame();
    if (code === CYCLING) requestFrame();
    else if (code !== WAITS_FOR_KEY) finish(code);
  }

  // A key for the running machine: a machine that waits for it runs again,
  // its time counted from the key.
  function keyCame() {
    if (frameAsked) return;
    ranAt = performance.now();
    requestFrame();
  }

  // The screen, where it changed since it was last drawn.
  function drawFrame() {
    const at = module._vulqa_web_frame();
    const header = new Uint32Array(module.HEAPU8.buffer, at, 6);
    const [newMode, columns, cursorColumn, cursorRow, pictureSerial, textSerial] = header;
    if (pictureSerial === seenPicture && textSerial === seenText) return;
    if (newMode !== mode) {
      mode = newMode;
      canvas.style.visibility = mode === PICTURE_MODE ? 'visible' : 'hidden';
      textBox.classList.toggle('full', mode !== PICTURE_MODE);
    }
    if (pictureSerial !== seenPicture) {
      seenPicture = pictureSerial;
      const pixels = new Uint8ClampedArray(module.HEAPU8.buffer, at + 24, WIDTH * HEIGHT * 4);
      sourceContext.putImageData(new ImageData(pixels, WIDTH, HEIGHT), 0, 0);
      if (mode === PICTURE_MODE) paint();
    }
    if (textSerial !== seenText) {
      seenText = textSerial;
      const cells = new Uint8Array(module.HEAPU8.buffer, at + 24 + WIDTH * HEIGHT * 4, TEXT_ROWS * CELL_STRIDE * 2);
      drawText(cells.slice(), columns, cursorColumn, cursorRow);
    }
    ++page.frames;
    if (page.firstPicture === null && mode === PICTURE_MODE) {
      page.firstPicture = performance.now();
      settled();
    }
  }

  // The canvas holds the picture enlarged by whole numbers (nearest); the
  // compositor brings it to the area's size with linear filtering, so the
  // pixels stay sharp, every row has one height, and no second pass is drawn.
  function paint() {
    if (canvas.width === 0 || canvas.height === 0) return;
    context.imageSmoothingEnabled = false;
    context.drawImage(source, 0, 0, canvas.width, canvas.height);
  }

  // --- the text screen ---

  let text = null;  // the last text drawn: {cells, columns, cursorColumn, cursorRow}

  // 80 x 25 (or, over the picture, 40 x 25) cells over the 4:3 area. Over the
  // picture only the cells the BIOS wrote show, on black; when it wrote none
  // (the picture as the program shows it, and all through the cycling) the
  // text screen is not there at all, so that the browser has only the
  // canvas to put together each frame.
  function drawText(cells, columns, cursorColumn, cursorRow) {
    const overPicture = mode === PICTURE_MODE;
    let written = !overPicture;
    for (let row = 0; row < TEXT_ROWS && !written; ++row) {
      for (let column = 0; column < columns && !written; ++column) written = cells[(row * CELL_STRIDE + column) * 2] !== 0;
    }
    textBox.hidden = !written;
    if (!written) {
      text = null;
      textBox.replaceChildren();
      return;
    }
    text = {cells, columns, cursorColumn, cursorRow};
    const rows = document.createDocumentFragment();
    for (let row = 0; row < TEXT_ROWS; ++row) {
      const line = document.createElement('span');
      line.className = 'row';
      let run = null, runKey = -1;
      for (let column = 0; column < columns; ++column) {
        const at = (row * CELL_STRIDE + column) * 2;
        const character = cells[at], attribute = cells[at + 1];
        const shown = !overPicture || character !== 0;
        const key = shown ? attribute : -2;
        if (key !== runKey) {
          run = document.createElement('span');
          if (shown) {
            run.style.color = CGA[attribute & 0x0F];
            run.style.background = CGA[(attribute >> 4) & 0x07];
            if (attribute & 0x80) run.className = 'blink';
          }
          line.appendChild(run);
          runKey = key;
        }
        run.textContent += shown ? CP437[character] : ' ';
      }
      rows.appendChild(line);
    }
    if (!overPicture && cursorRow < TEXT_ROWS && cursorColumn < columns) {
      const cursor = document.createElement('span');
      cursor.className = 'cursor';
      cursor.textContent = '_';
      cursor.style.color = CGA[cells[(cursorRow * CELL_STRIDE + cursorColumn) * 2 + 1] & 0x0F];
      rows.appendChild(cursor);
    }
    textBox.replaceChildren(rows);
    layoutText();
  }

  // Each cell as the PC drew it: the glyph fills the cell's height and is
  // narrowed or widened to its width (the font's own advance set aside).
  function layoutText() {
    if (!text) return;
    if (fontRatio === null) measureFont();
    const dpr = window.devicePixelRatio || 1;
    const cellWidth = area.width / dpr / text.columns, cellHeight = area.height / dpr / TEXT_ROWS;
    const size = cellHeight * 0.8;
    textBox.style.fontSize = `${size}px`;
    textBox.style.lineHeight = `${cellHeight}px`;
    textBox.style.setProperty('--narrow', (cellWidth / (size * fontRatio)).toFixed(4));
    const cursor = textBox.querySelector('.cursor');
    if (cursor) {
      cursor.style.left = `${text.cursorColumn * cellWidth}px`;
      cursor.style.top = `${text.cursorRow * cellHeight}px`;
    }
  }

  function measureFont() {
    const probe = document.createElement('canvas').getContext('2d');
    probe.font = `100px ${getComputedStyle(textBox).fontFamily}`;
    fontRatio = probe.measureText('M'.repeat(10)).width / 1000 || 0.6;
  }

  // --- the 4:3 area ---

  // The largest 4:3 area of whole device pixels that fits the stage, centred:
  // the fit every host places the picture by, from the presenter's module.
  function layout() {
    if (!module) return;  // laid out once the module is here
    const dpr = window.devicePixelRatio || 1;
    const box = stage.getBoundingClientRect();
    const width = Math.round(box.width * dpr), height = Math.round(box.height * dpr);
    const [x, y, w, h] = new Int32Array(module.HEAPU8.buffer, module._vulqa_web_fit(width, height), 4);
    area = {x, y, width: w, height: h};
    screenBox.style.left = `${area.x / dpr}px`;
    screenBox.style.top = `${area.y / dpr}px`;
    screenBox.style.width = `${w / dpr}px`;
    screenBox.style.height = `${h / dpr}px`;
    const enlargedWidth = WIDTH * Math.max(1, Math.ceil(w / WIDTH));
    const enlargedHeight = HEIGHT * Math.max(1, Math.ceil(h / HEIGHT));
    if (canvas.width !== enlargedWidth || canvas.height !== enlargedHeight) {
      canvas.width = enlargedWidth;
      canvas.height = enlargedHeight;
    }
    if (mode === PICTURE_MODE) paint();
    layoutText();
  }

  // --- runs ---

  // Runs the presenter from the start on `bytes` as its vulqa.v; a run still
  // going is dropped where it stands. `link` is the address it came from,
  // `made` whether the page made it from a photo.
  function start(bytes, name, {link = null, made = false} = {}) {
    const picture = {bytes, name, link, made};
    last = picture;
    const at = module._malloc(picture.bytes.length || 1);
    module.HEAPU8.set(picture.bytes, at);
    const stored = module._vulqa_web_picture(at, picture.bytes.length);
    module._free(at);
    if (stored !== 0) {
      stopped();
      fail(`Could not hand ${picture.name} to the emulated PC.`);
      return;
    }
    module._vulqa_web_start();
    if (notice) {
      notice.remove();
      notice = null;
    }
    running = true;
    againButton.hidden = true;
    breakButton.hidden = false;
    linkButton.hidden = picture.link === null;
    linkButton.textContent = 'Copy link';
    saveButton.hidden = !picture.made;
    stage.classList.add('running');
    page.state = 'running';
    page.exitCode = null;
    page.picture = picture.name;
    page.frames = 0;
    ++page.runs;
    setStatus(`${picture.name}: a key or a tap starts the colour cycling, another ends it`);
    // Its first screen now: the program runs to its picture in no machine
    // time, and the next frame the browser shows has it.
    ranAt = performance.now();
    advance(ranAt);
  }

  // The run ended with exit code `code`: its last screen is drawn, and the
  // line below says how it ended.
  function finish(code) {
    stopped();
    page.state = 'ended';
    page.exitCode = code;
    const words = hint(code, last.name);
    setStatus(`${last.name}: ${ending(code)}${words ? ` (${words})` : ''}`);
    againButton.hidden = false;
  }

  function stopped() {
    running = false;
    breakButton.hidden = true;
    stage.classList.remove('running');
  }

  function fail(message) {
    page.state = 'failed';
    setProblem(message);
    console.error(message);
    settled();
  }

  // The page has shown its first picture, or knows it has none to show: the
  // bar's words are set once that frame is on the screen, and the service
  // worker (offline.js) may then fetch the site's files to keep them, which
  // the first load then does not have to share the network with.
  function settled() {
    if (page.settled) return;
    page.settled = true;
    let done = false;
    const after = () => {
      if (done) return;
      done = true;
      showBar();
      window.dispatchEvent(new Event('vulqa-settled'));
    };
    requestAnimationFrame(() => setTimeout(after));
    // A page in the background has no frames until it is shown.
    setTimeout(after, 500);
  }

  // Until the first picture is on the screen the bar keeps its place but its
  // words are not laid out (style.css): the page's first layout of text,
  // which finds the fonts, costs more than anything else the picture waits
  // for. Where loading takes longer than a moment, they show all the same.
  function showBar() {
    bar.classList.remove('waiting');
  }
  setTimeout(showBar, 250);

  // --- photos ---

  // The image kinds the browser decodes, known by their first bytes (a
  // picture file has no signature of its own, so anything else is one). No
  // picture made for the PC is taken for one: each of these begins with a
  // byte of 64 or more, and a palette's bytes are 0 to 63.
  const ascii = (text) => Array.from(text, (c) => c.charCodeAt(0));
  const begins = (bytes, offset, expected) => expected.every((v, i) => bytes[offset + i] === v);
  const little32 = (bytes, offset) => (bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
                                      (bytes[offset + 3] << 24)) >>> 0;
  const IMAGES = [
    // vulqa-convert reads these two itself.
    {kind: 'PNG', readable: true, is: (b) => begins(b, 0, [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A])},
    {kind: 'JPEG', readable: true, is: (b) => begins(b, 0, [0xFF, 0xD8, 0xFF])},
    {kind: 'GIF', is: (b) => begins(b, 0, ascii('GIF87a')) || begins(b, 0, ascii('GIF89a'))},
    {kind: 'WebP', is: (b) => begins(b, 0, ascii('RIFF')) && begins(b, 8, ascii('WEBP'))},
    // "BM" alone is too little: also the reserved words, always 0, and one
    // of the sizes the info header has had.
    {kind: 'BMP', is: (b) => b.length >= 18 && begins(b, 0, ascii('BM')) && little32(b, 6) === 0 &&
                             [12, 40, 52, 56, 64, 108, 124].includes(little32(b, 14))},
  ];
  const FIRST_BYTES = 18;  // as many as tell every kind above
  const imageOf = (bytes) => IMAGES.find((image) => image.is(bytes)) || null;

  // A file name as one word of the shell.
  function shellWord(name) {
    const word = name.startsWith('-') ? `./${name}` : name;
    return /^[A-Za-z0-9._+,:@%\/=-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;
  }

  // How to make a picture of the image `name` without the page: with
  // vulqa-convert, which reads PNG and JPEG.
  function howToMake(name, image) {
    if (image.readable) return `make a picture from it with vulqa-convert ${shellWord(name)} vulqa.v`;
    const png = `${name.replace(/\.[^.]*$/, '')}.png`;
    return `save it as a PNG, then make a picture from that with vulqa-convert ${shellWord(png)} vulqa.v`;
  }

  let early = null;  // a picture given before the module was ready

  // A picture of the user's (dropped, picked, or made from their photo) runs
  // from the start; the page's own, still on its way, is not needed any more,
  // however late it would come.
  function run(bytes, name, how) {
    if (page.sample === 'loading') {
      page.sample = 'not needed';
      ownLoad.abort();
    }
    if (module) start(bytes, name, how);
    else early = {bytes, name, how};
  }

  // The files given so far: of two, the one given last is the one that
  // runs, however long the first takes to read or to make into a picture.
  let given = 0;

  async function open(file) {
    const mine = ++given;
    let bytes;
    try {
      bytes = new Uint8Array(await file.slice(0, PICTURE_BYTES).arrayBuffer());
    } catch (error) {
      if (mine === given) setStatus(`Could not read ${file.name}: ${error.message || error}`);
      return;
    }
    if (mine !== given) return;
    const image = imageOf(bytes);
    if (image) {
      // Until it is made, the picture that was showing goes on.
      setStatus(`${file.name}: making the ${image.kind} image into a picture…`);
      const made = await photoToPicture(file, file.name, image);
      ++page.photos;
      if (mine !== given) return;
      if (made.error) setStatus(made.error);
      else run(made.bytes, file.name, {made: true});
      return;
    }
    run(bytes, file.name);
  }

  const MAX_PHOTO_PIXELS = 100e6;  // as vulqa-convert: larger is refused before decoding
  let converter = null, quantizer = null;

  function loadConverter() {
    if (!converter) {
      converter = new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = 'convert.js';
        script.onload = () => createVulqaConvert().then(resolve, reject);
        script.onerror = () => reject(new Error('convert.js did not load'));
        document.head.appendChild(script);
      });
      converter.catch(() => { converter = null; });
    }
    return converter;
  }
  function loadQuantizer() {
    if (!quantizer) {
      quantizer = import('./image-q.mjs');
      quantizer.catch(() => { quantizer = null; });
    }
    return quantizer;
  }

  // A photo as a picture, as vulqa-convert makes it: fitted to 4:3 with black
  // bars and resampled by the converter's own code, its colours reduced to
  // 253 by the quantizer, and those put in the converter's order so that the
  // cycling flows. {bytes} of the picture, or {error} saying why it could
  // not be made.
  async function photoToPicture(blob, name, image) {
    const kind = image.kind;
    let convert, iq;
    try {
      [convert, iq] = await Promise.all([loadConverter(), loadQuantizer()]);
    } catch (error) {
      // A site without the converter or the quantizer: the picture is made
      // elsewhere.
      return {error: `${name} is a ${kind} image, and this copy of the page cannot make pictures of images ` +
                     `(${error.message || error}): ${howToMake(name, image)}`};
    }
    const options = {colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'from-image'};
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, options);
      if (bitmap.width * bitmap.height > MAX_PHOTO_PIXELS) {
        const error = `${name}: ${bitmap.width} × ${bitmap.height} is more than 100 million pixels; make it smaller first.`;
        bitmap.close();
        return {error};
      }
      // Shrunk by the browser as far as the converter allows: a phone's
      // photo then takes a quarter of the memory or less.
      const reduction = convert._vulqa_convert_reduction(bitmap.width, bitmap.height);
      if (reduction > 1) {
        const [width, height] = [Math.ceil(bitmap.width / reduction), Math.ceil(bitmap.height / reduction)];
        bitmap.close();
        bitmap = await createImageBitmap(blob, {...options, resizeWidth: width, resizeHeight: height, resizeQuality: 'high'});
      }
    } catch (error) {
      return {error: `${name}: the browser could not decode it as ${kind} (${error.message || error}).`};
    }
    const {width, height} = bitmap;
    const drawn = new OffscreenCanvas(width, height).getContext('2d', {willReadFrequently: true});
    drawn.drawImage(bitmap, 0, 0);
    bitmap.close();
    const pixels = drawn.getImageData(0, 0, width, height).data;
    const tooLarge = `${name}: ${width} × ${height} is too large for the memory this browser gives the page.`;
    const room = convert._vulqa_convert_image(width, height);
    if (!room) return {error: tooLarge};
    convert.HEAPU8.set(pixels, room);
    const fitted = convert._vulqa_convert_fit();
    if (!fitted) return {error: tooLarge};
    const [, , placedWidth, placedHeight] = new Int32Array(convert.HEAPU8.buffer, convert._vulqa_convert_placement(), 4);
    const placed = iq.utils.PointContainer.fromUint8Array(
        convert.HEAPU8.slice(fitted, fitted + placedWidth * placedHeight * 4), placedWidth, placedHeight);
    // Plain distances in RGB: of image-q's measures the nearest to the
    // converter's pictures (PSNR 0.4 dB below them, against 0.8 for BT.709's).
    const distance = 'euclidean';
    const palette = iq.buildPaletteSync([placed], {colors: 253, paletteQuantization: 'wuquant', colorDistanceFormula: distance});
    const remapped = iq.applyPaletteSync(placed, palette, {imageQuantization: 'nearest', colorDistanceFormula: distance});
    // The colours once each, and every pixel as the index of its colour.
    const colours = convert.HEAPU8.subarray(convert._vulqa_convert_colours(), convert._vulqa_convert_colours() + 253 * 3);
    const indexOf = new Map();
    for (const point of palette.getPointContainer().getPointArray()) {
      const key = (point.r << 16) | (point.g << 8) | point.b;
      if (indexOf.has(key) || indexOf.size === 253) continue;
      colours.set([point.r, point.g, point.b], indexOf.size * 3);
      indexOf.set(key, indexOf.size);
    }
    const out = remapped.toUint8Array();
    const indices = convert.HEAPU8.subarray(convert._vulqa_convert_indices(), convert._vulqa_convert_indices() + placedWidth * placedHeight);
    for (let i = 0; i < indices.length; ++i) {
      indices[i] = indexOf.get((out[i * 4] << 16) | (out[i * 4 + 1] << 8) | out[i * 4 + 2]) || 0;
    }
    const made = convert._vulqa_convert_picture(indexOf.size);
    if (!made) return {error: `${name}: its colours could not be reduced.`};
    return {bytes: convert.HEAPU8.slice(made, made + PICTURE_BYTES)};
  }

  // The picture now shown, as the file the presenter reads.
  function savePicture() {
    if (!last || !last.made) return;
    const anchor = document.createElement('a');
    anchor.href = URL.createObjectURL(new Blob([last.bytes], {type: 'application/octet-stream'}));
    anchor.download = `${last.name.replace(/\.[^.]*$/, '') || 'picture'}.v`;
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
    setTimeout(() => URL.revokeObjectURL(anchor.href), 60000);
  }

  // --- pictures from links ---

  const MAX_LINKED_BYTES = 64 * 1024 * 1024;
  // A server that takes the request and then sends nothing for
  // QUIET_SECONDS, before its answer or within it, is given up on: a browser
  // would wait minutes, or for ever, with the line below saying only
  // "fetching".

  // The picture a link names, fetched as any page may: from this site, or
  // from one that allows it by CORS. Of a picture file only the 64,768 bytes
  // the program reads are fetched; a photo, needed whole, up to 64 MB.
  // {bytes, name, link, made}, or null when it cannot be had (the status
  // line says why) or is not needed any more (`signal` stopped it: the
  // user's picture came first). Nothing of it runs but as the presenter's
  // picture, and its name is only ever shown as text.
  async function fetchLinked(address, signal) {
    if (address.trim() === '') return refuse('?picture= names no picture: give the address of one after it.');
    let url;
    try {
      url = new URL(address, location.href);
    } catch {
      return refuse(`“${address}” is no address of a picture.`);
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') {
      return refuse(`“${address}”: a picture is fetched only from an http or https address.`);
    }
    let name = url.pathname.slice(url.pathname.lastIndexOf('/') + 1);
    try {
      name = decodeURIComponent(name);
    } catch {
      // shown as it was written
    }
    name = name || url.host;
    setStatus(`${name}: fetching ${url.href}…`);
    // Stopped by `signal`, or by the server's silence.
    const quiet = new AbortController();
    const stop = () => quiet.abort();
    signal.addEventListener('abort', stop, {once: true});
    let timer = 0;
    const heard = () => {
      clearTimeout(timer);
      timer = setTimeout(stop, QUIET_SECONDS * 1000);
    };
    const silent = () => !signal.aborted && quiet.signal.aborted;
    const silence = () => refuse(`${name}: ${url.host} sent nothing for ${QUIET_SECONDS} seconds: it is not answering; ` +
                                 'try again later, or save the file and open it with “Open picture…”.');
    heard();
    let response, bytes;
    try {
      try {
        response = await fetch(url, {credentials: 'omit', signal: quiet.signal});
      } catch (error) {
        if (signal.aborted) return null;
        if (silent()) return silence();
        // A refusal by CORS and an unreachable server look the same to the page;
        // a request that is not read (no-cors) tells them apart.
        if (url.origin !== location.origin &&
            await fetch(url, {mode: 'no-cors', credentials: 'omit', signal: quiet.signal}).then(() => true, () => false)) {
          return refuse(`${name}: refused by CORS: ${url.host} does not let other sites read it ` +
                        '(it would need to send Access-Control-Allow-Origin).');
        }
        if (signal.aborted) return null;
        if (silent()) return silence();
        return refuse(`${name}: could not be fetched from ${url.host}: ${error.message || error} (offline, or no server there?)`);
      }
      if (response.status === 404) return refuse(`${name}: not found (404) at ${url.href}: check the address after ?picture=.`);
      if (!response.ok) return refuse(`${name}: ${url.host} answered ${response.status} ${response.statusText}`.trimEnd());
      heard();
      try {
        // One byte past the photo's limit tells a photo too large.
        bytes = await readStart(response, FIRST_BYTES, (first) => imageOf(first) ? MAX_LINKED_BYTES + 1 : PICTURE_BYTES,
                                heard);
      } catch (error) {
        if (signal.aborted) return null;
        if (silent()) return silence();
        return refuse(`${name}: the download broke off: ${error.message || error}`);
      }
    } finally {
      clearTimeout(timer);
      signal.removeEventListener('abort', stop);
    }
    const image = imageOf(bytes);
    if (image) {
      if (bytes.length > MAX_LINKED_BYTES) {
        return refuse(`${name}: a ${image.kind} image larger than 64 MB, too large to make a picture of.`);
      }
      if (page.sample === 'loading') setStatus(`${name}: making the ${image.kind} image into a picture…`);
      const made = await photoToPicture(new Blob([bytes]), name, image);
      return made.error ? refuse(made.error) : {bytes: made.bytes, name, link: url.href, made: true};
    }
    if (bytes.length < PICTURE_BYTES) {
      return refuse(`${name}: too short: ${bytes.length.toLocaleString('en')} bytes, where a picture is 64,768 ` +
                    '(768 of palette, 64,000 of pixels): link a whole picture, or the photo itself, or make a ' +
                    'picture of the photo with vulqa-convert IMAGE vulqa.v (IMAGE a JPEG or PNG file).');
    }
    return {bytes, name, link: url.href, made: false};
  }

  // The link's picture cannot be had: the line below says why, unless a
  // picture of the user's has taken its place.
  function refuse(message) {
    if (page.sample !== 'loading') return null;
    page.sample = 'failed';
    page.state = 'failed';
    page.refusal = message;
    setProblem(message);
    settled();
    return null;
  }

  // The sample picture the site serves, from `answer` (the outcome of its
  // fetch and read, index.html's): {bytes, name, link, made}, or null when it
  // cannot be had (the status line says why) or is not needed any more
  // (ownLoad stopped it).
  async function fetchSample(answer) {
    try {
      const {value: bytes, error} = await answer;
      if (error) throw error;
      return {bytes, name: 'vulqa.v', link: null, made: false};
    } catch (error) {
      if (page.sample !== 'loading') return null;  // stopped for the user's picture
      page.sample = 'failed';
      page.state = 'ended';
      setProblem(`The sample picture did not load (${error.message}); open a picture of your own.`);
      settled();
      return null;
    }
  }

  // This page with the picture now shown, for someone else to open.
  async function copyLink() {
    if (!last || last.link === null) return;
    const link = `${location.origin}${location.pathname}?picture=${encodeURIComponent(last.link)}`;
    page.copiedLink = link;
    try {
      await navigator.clipboard.writeText(link);
      linkButton.textContent = 'Link copied';
    } catch {
      setStatus(`The link (the browser did not let the page copy it): ${link}`);
    }
  }

  // --- keys ---

  const KEY_NOT_OURS = 0, KEY_FULL_SCREEN = 3;
  const encoder = new TextEncoder();

  // The host's meaning of a key event (and, for the PC's keys, the key words
  // pressed into the running machine).
  function mapKey(key, code, modifiers) {
    const keyBytes = encoder.encode(key), codeBytes = encoder.encode(code);
    const at = module._malloc(keyBytes.length + codeBytes.length + 2);
    module.HEAPU8.set(keyBytes, at);
    module.HEAPU8[at + keyBytes.length] = 0;
    module.HEAPU8.set(codeBytes, at + keyBytes.length + 1);
    module.HEAPU8[at + keyBytes.length + 1 + codeBytes.length] = 0;
    const meaning = module._vulqa_web_key(at, at + keyBytes.length + 1, modifiers);
    module._free(at);
    return meaning;
  }
  page.mapKey = (key, code, modifiers) => module ? mapKey(key, code, modifiers) : null;
  page.keyTests = () => module ? module._vulqa_web_key_tests() : 0;

  // Before anything else on the page sees it: a key the PC takes does nothing
  // else (no scrolling, no button press, no find-as-you-type).
  window.addEventListener('keydown', (event) => {
    if (!module || event.isComposing) return;
    const modifiers = (event.ctrlKey ? 1 : 0) | (event.altKey ? 2 : 0) | (event.shiftKey ? 4 : 0) |
        (event.metaKey ? 8 : 0) | (event.getModifierState && event.getModifierState('AltGraph') ? 16 : 0);
    const meaning = mapKey(event.key, event.code, modifiers);
    if (meaning === KEY_NOT_OURS) return;
    if (meaning !== KEY_FULL_SCREEN && !running) return;
    event.preventDefault();
    event.stopPropagation();
    if (meaning === KEY_FULL_SCREEN) toggleFullScreen();
    else keyCame();
  }, true);

  // A key from the page's own controls, through the same key path: pressed
  // into the machine, which runs at the next frame.
  function pressKey(key, code, modifiers) {
    if (!module || !running) return;
    if (mapKey(key, code, modifiers) !== KEY_NOT_OURS) keyCame();
  }

  // On the screen a tap or a click is a key, as Space is. Once the program
  // has ended the screen is left to the browser, so that the text can be
  // selected and copied.
  stage.addEventListener('pointerdown', (event) => {
    if (!running || !event.isPrimary || event.button !== 0) return;
    event.preventDefault();
    pressKey(' ', 'Space', 0);
  });

  // --- buttons, files, full screen ---

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }

  againButton.addEventListener('click', () => { if (last) start(last.bytes, last.name, last); });
  breakButton.addEventListener('click', () => pressKey('c', 'KeyC', 1));
  linkButton.addEventListener('click', copyLink);
  saveButton.addEventListener('click', savePicture);
  openButton.addEventListener('click', () => fileInput.click());
  fullScreenButton.addEventListener('click', toggleFullScreen);
  fileInput.addEventListener('change', () => {
    if (fileInput.files.length > 0) open(fileInput.files[0]);
    fileInput.value = '';
  });
  // A button clicked must not keep the focus: the next Space or Enter is for the PC.
  for (const button of [againButton, openButton, fullScreenButton, breakButton, linkButton, saveButton]) {
    button.addEventListener('click', () => button.blur());
  }
  document.addEventListener('fullscreenchange', () => {
    fullScreenButton.textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
  });

  const carriesFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    ++dragDepth;
    dropZone.hidden = false;
  });
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('dragleave', () => {
    if (--dragDepth <= 0) {
      dragDepth = 0;
      dropZone.hidden = true;
    }
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    dropZone.hidden = true;
    const files = event.dataTransfer ? event.dataTransfer.files : [];
    if (files.length > 0) open(files[0]);
    else setStatus('Drop a file: its first 64,768 bytes are the picture.');
  });

  new ResizeObserver(layout).observe(stage);
  window.addEventListener('resize', layout);
  // The device pixels can change alone, the page's size in CSS pixels left
  // as it was (the window moved to a screen of another density): the media
  // query of the ratio in force says when it stops being true.
  (function watchRatio() {
    const query = window.matchMedia && window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    if (!query || !query.addEventListener) return;
    query.addEventListener('change', () => {
      layout();
      watchRatio();
    }, {once: true});
  })();

  // --- start ---

  // The page's own picture and the presenter, side by side.
  const own = pictureLink !== null ? fetchLinked(pictureLink, ownLoad.signal) : fetchSample(sampleAnswer);
  if (typeof createVulqa !== 'function') {
    fail('The presenter (vulqa.js) did not load.');
    return;
  }
  const presenter = createVulqa({
    // The module index.html compiled, made an instance of here with what
    // vulqa.js gives it.
    instantiateWasm(imports, receive) {
      compiled.then(({value: wasm, error}) => {
        if (error) throw error;
        return WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
      }).catch((error) => fail(`The presenter could not start: ${error}`));
      return {};
    },
  });
  presenter.then(async (instance) => {
    module = instance;
    page.ready = true;
    layout();
    if (early) {
      const picture = early;
      early = null;
      start(picture.bytes, picture.name, picture.how);
      return;
    }
    const picture = await own;
    if (!picture || page.sample !== 'loading') return;
    page.sample = 'shown';
    start(picture.bytes, picture.name, picture);
  }, (error) => fail(`The presenter could not start: ${error}`));
})();
