// After the first visit the page and the sample work with no network: the
// service worker (sw.js) keeps the site's files. Where the browser has none
// (an address that is not https or this machine's) the page works as before.
// It is registered once the page has shown its first picture (or knows it
// has none to show): its fetching of every file of the site then does not
// hold up the first visit's picture.
'use strict';

if ('serviceWorker' in navigator && window.isSecureContext) {
  const register = () => {
    navigator.serviceWorker.register('sw.js').catch((error) => console.warn(`No offline copy: ${error}`));
  };
  if (!window.vulqaPage || window.vulqaPage.settled) register();
  else window.addEventListener('vulqa-settled', register, {once: true});
}
