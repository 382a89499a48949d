# The build step that puts the page's style and the service worker's
# registration inside index.html (hosts/web/inline_page.cmake), leaving
# page.js a file of its own, on pages of the test's own:
#   cmake -DSCRIPT=hosts/web/inline_page.cmake -DWORK=DIR -P inline_page_test.cmake
# a page whose tags are all there comes out whole, each file in its tag's
# place, as it is; a file that would end its element early, or a page
# without one of the tags, stops the build and says which.
set(page_head "<!doctype html>\n<head>\n<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n")
set(page_scripts "<script src=\"vulqa.js\"></script>\n<script src=\"page.js\"></script>\n<script src=\"offline.js\"></script>\n")
set(style "body { color: #bbb; }\n")
set(script "page();\n")
# A semicolon, brackets and backslashes: CMake's own syntax, to be left alone.
set(offline "const a = [1, 2]; const b = '\\\\n'; // ${a} [[x]]\n")

function(make_page dir index offline_js)
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/index.html "${index}")
  file(WRITE ${dir}/style.css "${style}")
  file(WRITE ${dir}/page.js "${script}")
  file(WRITE ${dir}/offline.js "${offline_js}")
endfunction()

function(run dir result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${dir} -DOUT=${dir}/out.html -P ${SCRIPT}
                  RESULT_VARIABLE code ERROR_VARIABLE said OUTPUT_QUIET)
  # CMake wraps what it says: one space wherever it broke a line.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${said}" PARENT_SCOPE)
endfunction()

# Whole: the expected page written out by hand.
make_page(${WORK}/whole "${page_head}${page_scripts}</body>\n" "${offline}")
run(${WORK}/whole code said)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "a whole page did not build: ${said}")
endif()
file(READ ${WORK}/whole/out.html made)
set(expected "<!doctype html>\n<head>\n<style>\n${style}</style>\n</head>\n<body>\n<script src=\"vulqa.js\"></script>\n<script src=\"page.js\"></script>\n<script>\n${offline}</script>\n</body>\n")
if(NOT made STREQUAL expected)
  message(FATAL_ERROR "the page came out as\n${made}\ninstead of\n${expected}")
endif()

# Refused, with the reason: a script that holds its own end tag (in any
# case), a style sheet that does, a page without one of the tags.
foreach(case "script|${page_head}${page_scripts}|let s = '</SCRIPT>'\n|offline.js holds \"</script\""
             "tag|${page_head}<script src=\"page.js\"></script>\n|register()\n|no <script src=\"offline.js\"></script>")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 index)
  list(GET parts 2 offline_js)
  list(GET parts 3 reason)
  make_page(${WORK}/${name} "${index}" "${offline_js}")
  run(${WORK}/${name} code said)
  if(code EQUAL 0 OR NOT said MATCHES "${reason}")
    message(FATAL_ERROR "${name}: ended ${code}, saying \"${said}\" (not \"${reason}\")")
  endif()
endforeach()
set(style "b::after { content: '</style>'; }\n")
make_page(${WORK}/style "${page_head}${page_scripts}" "${offline}")
run(${WORK}/style code said)
if(code EQUAL 0 OR NOT said MATCHES "style.css holds \"</style\"")
  message(FATAL_ERROR "style: ended ${code}, saying \"${said}\"")
endif()
