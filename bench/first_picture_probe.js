// The end point of every first-picture figure of the web benchmarks, the
// same for every page they time: run in a page before its own scripts
// (puppeteer's evaluateOnNewDocument), it notes performance.now() in
// window.benchFirstPicture at the first animation frame on which the centre
// of the largest canvas shown is not black.
'use strict';

function probeFirstPicture() {
  window.benchFirstPicture = null;
  const look = () => {
    let best = null;
    for (const c of document.querySelectorAll('canvas')) {
      if (c.width * c.height > 0 && (!best || c.width * c.height > best.width * best.height)) best = c;
    }
    if (best && getComputedStyle(best).visibility !== 'hidden') {
      const p = best.getContext('2d').getImageData(best.width >> 1, best.height >> 1, 1, 1).data;
      if (p[0] + p[1] + p[2] > 0) {
        window.benchFirstPicture = performance.now();
        return;
      }
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

module.exports = {probeFirstPicture};
