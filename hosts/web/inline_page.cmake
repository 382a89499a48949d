# Writes the site's index.html from the page's source: its style sheet and
# the script that registers the service worker put in the markup itself, so
# that they cost the first picture no answer of the server of their own.
# page.js stays a file of its own: the browser compiles a script that comes
# as a file while it downloads, away from the page's main thread, and keeps
# the compiled code for the next visit; a script in the markup it compiles on
# the main thread, every time, while the picture waits.
#   cmake -DSOURCE=DIR -DOUT=FILE -P inline_page.cmake
# SOURCE holds index.html and the files it names; each tag below must be in
# it once, else the page would go out without its style or a script.
file(READ ${SOURCE}/index.html page)

function(put_inline tag file open close)
  string(FIND "${page}" "${tag}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html has no ${tag} to put ${file} in place of")
  endif()
  file(READ ${SOURCE}/${file} body)
  # The markup's parser ends the element at its closing tag, wherever it stands.
  string(TOLOWER "${body}" lower)
  string(FIND "${lower}" "${close}" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${file} holds \"${close}\", which would end it early in index.html")
  endif()
  string(REPLACE "${tag}" "${open}\n${body}${close}>" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()

put_inline("<link rel=\"stylesheet\" href=\"style.css\">" style.css "<style>" "</style")
put_inline("<script src=\"offline.js\"></script>" offline.js "<script>" "</script")
file(WRITE ${OUT} "${page}")
