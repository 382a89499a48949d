# Run by cmake --install (and by CPack's install into its staging tree). The
# manual pages, written in roff, get the version and the sample's place
# filled in for the prefix this install goes to, which --prefix may have
# changed since the build was configured; the changelog is compressed as
# Debian keeps it. Set by the caller: VULQA_VERSION, VULQA_SOURCE (the top of
# the source tree), VULQA_MADE (a folder of the build for the files made
# here), VULQA_DATADIR, VULQA_MANDIR, VULQA_DOCDIR and VULQA_LIBDIR (as
# configured: relative to the prefix, or absolute).
# A relative --prefix installs under the current folder: the pages name the
# full path, which holds wherever they are read.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
foreach(dir DATADIR MANDIR DOCDIR LIBDIR)
  if(IS_ABSOLUTE "${VULQA_${dir}}")
    set(full_${dir} "${VULQA_${dir}}")
  else()
    set(full_${dir} "${prefix}/${VULQA_${dir}}")
  endif()
endforeach()

# The names the .in files use.
set(PROJECT_VERSION "${VULQA_VERSION}")
set(VULQA_SAMPLE_DIR "${full_DATADIR}/vulqa")
set(VULQA_SAMPLE_PATH "${VULQA_SAMPLE_DIR}/vulqa.v")
set(VULQA_WINDOW_MODULE "${full_LIBDIR}/vulqa/vulqa-sdl-window.so")
foreach(page vulqa vulqa-convert)
  configure_file("${VULQA_SOURCE}/docs/${page}.1.in" "${VULQA_MADE}/${page}.1" @ONLY)
endforeach()
# file(INSTALL) puts DESTDIR in front and lists the files in install_manifest.txt.
file(INSTALL "${VULQA_MADE}/vulqa.1" "${VULQA_MADE}/vulqa-convert.1" DESTINATION "${full_MANDIR}/man1")

# No name or time in the gzip header: the same changelog gives the same bytes.
execute_process(COMMAND gzip -9nc INPUT_FILE "${VULQA_SOURCE}/packaging/changelog"
                OUTPUT_FILE "${VULQA_MADE}/changelog.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot compress ${VULQA_SOURCE}/packaging/changelog (gzip: ${status})")
endif()
file(INSTALL "${VULQA_MADE}/changelog.gz" DESTINATION "${full_DOCDIR}")
