# The emulated PC's sources, one list for every build that compiles them: the
# native library (machine/CMakeLists.txt) and the web page's own Emscripten
# project (hosts/web/CMakeLists.txt). A new file of the machine is added here.
set(VULQA_MACHINE_SOURCES
  colours.cpp
  dos_errors.cpp
  drive.cpp
  keyboard.cpp
  machine.cpp
  vga.cpp
)
list(TRANSFORM VULQA_MACHINE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
