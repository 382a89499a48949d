# Writes the site's index.html from the page's source: its style sheet and its
# own scripts put in the markup itself, so that the page is one answer of the
# server rather than four, none of which holds up the first picture.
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
put_inline("<script src=\"page.js\"></script>" page.js "<script>" "</script")
put_inline("<script src=\"offline.js\"></script>" offline.js "<script>" "</script")
file(WRITE ${OUT} "${page}")
