# tervik_soname_of(TARGET OUT): the soname of an imported shared library target, read from the
# library file with readelf. For libraries the programs load at their first use instead of
# linking them (platform/library.h): the soname found here is compiled in.
function(tervik_soname_of target out)
  get_target_property(library ${target} IMPORTED_LOCATION)
  if(NOT library)
    get_target_property(library ${target} IMPORTED_LOCATION_RELEASE)
  endif()
  execute_process(COMMAND "${CMAKE_READELF}" -d "${library}"
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "cannot read the soname of ${target} (${library}) with '${CMAKE_READELF}'")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
