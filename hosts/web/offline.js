// After the first visit the page and the sample work with no network: the
// service worker (sw.js) keeps the site's files. Where the browser has none
// (an address that is not https or this machine's) the page works as before.
'use strict';

if ('serviceWorker' in navigator && window.isSecureContext) {
  navigator.serviceWorker.register('sw.js').catch((error) => console.warn(`No offline copy: ${error}`));
}
