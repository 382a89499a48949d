# What of hosts/ builds for every target, the web page's too: the words after
# an error report (hint.*). The native hosts' library (hosts/CMakeLists.txt)
# adds the loop, the signals and the folder drive; the web page's Emscripten
# project (hosts/web/CMakeLists.txt) has a loop of its own.
set(VULQA_HOST_PORTABLE_SOURCES hint.cpp)
list(TRANSFORM VULQA_HOST_PORTABLE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
