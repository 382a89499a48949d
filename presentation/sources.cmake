# The presentation's sources, for the native library (presentation/CMakeLists.txt)
# and the web page's Emscripten project (hosts/web/CMakeLists.txt) alike.
set(VULQA_PRESENTATION_SOURCES presentation.cpp)
list(TRANSFORM VULQA_PRESENTATION_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
