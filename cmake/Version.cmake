# The version note stamped into the project's programs: PROJECT_VERSION as major.minor.release
# and the build number TERVIK_BUILD_NUMBER (0 unless given). platform/fileversion.h reads it.
set(TERVIK_BUILD_NUMBER 0 CACHE STRING "The build number stamped into the programs' version note")

set(TERVIK_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(TERVIK_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(TERVIK_VERSION_RELEASE ${PROJECT_VERSION_PATCH})
set(TERVIK_VERSION_BUILD ${TERVIK_BUILD_NUMBER})
foreach(part MINOR RELEASE BUILD)
  if(TERVIK_VERSION_${part} STREQUAL "")
    set(TERVIK_VERSION_${part} 0)
  endif()
endforeach()
foreach(part MAJOR MINOR RELEASE BUILD)
  if(NOT TERVIK_VERSION_${part} MATCHES "^[0-9]+$" OR TERVIK_VERSION_${part} GREATER 4294967295)
    message(FATAL_ERROR
      "version part ${part} \"${TERVIK_VERSION_${part}}\" is not a 32-bit number")
  endif()
endforeach()
set(TERVIK_VERSION_TEXT
  "${TERVIK_VERSION_MAJOR}.${TERVIK_VERSION_MINOR}.${TERVIK_VERSION_RELEASE}.${TERVIK_VERSION_BUILD}")

set(TERVIK_VERSION_NOTE_SOURCE ${CMAKE_BINARY_DIR}/generated/version_note.S)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_note.S.in ${TERVIK_VERSION_NOTE_SOURCE} @ONLY)

# tervik_stamp_version(TARGET): links the version note into an executable.
function(tervik_stamp_version target)
  target_sources(${target} PRIVATE ${TERVIK_VERSION_NOTE_SOURCE})
endfunction()
