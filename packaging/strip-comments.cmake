# Run by CPack in the staged tree before it is packed, after CPack's own
# strip: the compilers' version notes (.comment) taken out of the programs and
# the libretro core and SDL's window module as well, as Debian's own packages
# have them (dh_strip).
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
file(GLOB_RECURSE cores "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*_libretro.so")
file(GLOB_RECURSE modules "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/vulqa-sdl-window.so")
list(APPEND programs ${cores} ${modules})
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_VULQA_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot strip ${program} with ${CPACK_VULQA_STRIP}")
  endif()
endforeach()
