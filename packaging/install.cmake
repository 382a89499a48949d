# Installing vulqa (cmake --install build --prefix PREFIX) and packaging it
# for Debian (cpack -G DEB in the build folder). Included from the top-level
# CMakeLists.txt once the targets exist; it names targets, not sources.
include(GNUInstallDirs)

set(VULQA_MAINTAINER "vulqa maintainers <maintainers@vulqa.example>"
    CACHE STRING "The Maintainer field of the Debian package")

install(TARGETS vulqa vulqa-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# SDL's window, which vulqa loads from there (or beside itself, in a build
# folder) when that window is wanted; a shared object, so not executable.
if(TARGET vulqa-sdl-window)
  install(TARGETS vulqa-sdl-window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vulqa
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
# The manual pages name the installed sample, so they are filled in when
# installed, for the prefix of that install; the changelog is compressed
# then too (both in build/installed-docs/).
install(CODE "
  set(VULQA_VERSION \"${PROJECT_VERSION}\")
  set(VULQA_SOURCE \"${PROJECT_SOURCE_DIR}\")
  set(VULQA_MADE \"${CMAKE_BINARY_DIR}/installed-docs\")
  set(VULQA_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(VULQA_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(VULQA_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(VULQA_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install-docs.cmake\")")
install(FILES ${CMAKE_BINARY_DIR}/vulqa.v DESTINATION ${CMAKE_INSTALL_DATADIR}/vulqa)
# The README with the pictures it shows, where its links find them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/pictures DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The licence, in Debian's machine-readable form (the text of LICENSE).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The completions as the build filled them in: bash's where bash-completion
# looks, zsh's where Debian's zsh looks for packages' own.
install(FILES ${CMAKE_BINARY_DIR}/completions/vulqa-convert
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/completions/_vulqa-convert
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
# The libretro core and its information file, where Debian's RetroArch looks
# for them (libretro_directory and libretro_info_path in /etc/retroarch.cfg)
# when the prefix is /usr: lib/x86_64-linux-gnu/libretro and share/libretro/info.
if(TARGET vulqa_libretro)
  install(TARGETS vulqa_libretro LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/libretro)
  install(FILES ${CMAKE_BINARY_DIR}/vulqa_libretro.info DESTINATION ${CMAKE_INSTALL_DATADIR}/libretro/info)
endif()

# The changelog's newest entry is the version being built: a new version
# needs its entry before it can be packaged.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^vulqa \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${changelog_top}\": "
                      "add an entry for version ${PROJECT_VERSION} at its top")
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
# Staged with DESTDIR, so that the install sees that prefix itself (not the
# staging folder) when it fills in the manual pages.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen picture presenter with colour cycling, on an emulated PC")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VULQA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vulqa-convert loads libav only when an MP4 is asked for: not seen by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VULQA_LIBAV_PACKAGES}")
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
# Manual pages compressed and programs without their compilers' notes, as
# Debian keeps them.
set(CPACK_VULQA_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-manuals.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/strip-comments.cmake)
include(CPack)
