// What the web host (web_host.cpp) imports from the page. The page script
// hands its own functions in when it makes the module (page.js).
mergeInto(LibraryManager.library, {
  // Unwinds to the browser until the page wakes it: a key, a new picture, or
  // the timeout (none when negative).
  web_wait: function (timeout_ms) {
    Asyncify.handleSleep(function (wakeUp) {
      Module['vulqaSleep'](wakeUp, timeout_ms);
    });
  },
  web_request_frame: function () {
    Module['vulqaRequestFrame']();
  },
});
