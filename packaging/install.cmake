# Installing vulqa (cmake --install build --prefix PREFIX) and packaging it
# for Debian (cpack -G DEB in the build folder). Included from the top-level
# CMakeLists.txt once the targets exist; it names targets, not sources.
include(GNUInstallDirs)

set(VULQA_MAINTAINER "vulqa maintainers <maintainers@vulqa.example>"
    CACHE STRING "The Maintainer field of the Debian package")

# The manual pages, written in roff, with the version and the installed
# sample's place filled in: build/vulqa.1 and build/vulqa-convert.1.
set(VULQA_SAMPLE_DIR "${CMAKE_INSTALL_FULL_DATADIR}/vulqa")
set(VULQA_SAMPLE_PATH "${VULQA_SAMPLE_DIR}/vulqa.v")
foreach(page vulqa vulqa-convert)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/../docs/${page}.1.in ${CMAKE_BINARY_DIR}/${page}.1 @ONLY)
endforeach()

install(TARGETS vulqa vulqa-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/vulqa.1 ${CMAKE_BINARY_DIR}/vulqa-convert.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/vulqa.v DESTINATION ${CMAKE_INSTALL_DATADIR}/vulqa)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../docs/vulqa-convert.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vulqa-convert)
# The libretro core and its information file, where Debian's RetroArch looks
# for them (libretro_directory and libretro_info_path in /etc/retroarch.cfg)
# when the prefix is /usr: lib/x86_64-linux-gnu/libretro and share/libretro/info.
if(TARGET vulqa_libretro)
  install(TARGETS vulqa_libretro LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/libretro)
  install(FILES ${CMAKE_BINARY_DIR}/vulqa_libretro.info DESTINATION ${CMAKE_INSTALL_DATADIR}/libretro/info)
endif()

# The Debian package: vulqa_VERSION_amd64.deb, its dependencies read from the
# binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vulqa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VULQA_MAINTAINER}")
# The package installs where the build was configured to (the manual pages
# name that place): configure with -DCMAKE_INSTALL_PREFIX=/usr to package.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen picture presenter with colour cycling, on an emulated PC")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VULQA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libretro core needs a front end to show it; the presenter itself does not.
if(TARGET vulqa_libretro)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS retroarch)
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vulqa shows one 320 x 200 picture of 256 colours, vulqa.v, as a mid-1990s PC
showed it, sets it turning by colour cycling on a key, and returns to text
with its credit line on a second key. The PC (display adapter, BIOS, DOS and
run-time) is emulated; its screen is shown in a window (SDL2), in the
terminal, or nowhere; RetroArch shows it too, through the libretro core
vulqa_libretro.so.
.
vulqa-convert makes pictures from photos and palette PNGs, and records the
cycling as an animated GIF, a lossless animated WebP or an H.264 MP4.")
# Manual pages compressed, as Debian keeps them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-manuals.cmake)
include(CPack)
