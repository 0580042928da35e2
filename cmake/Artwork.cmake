# The project's pictures: drawn by tools/xartwork at build time into the build tree.
#
#   TERVIK_ARTWORK_DIR     where the PNG files are written (<build>/artwork)
#   TERVIK_ARTWORK_NAMES   every picture's name: the setup program's "icon" (32x32), "bg"
#                          (624x410), "logo" (48x48), "logo_x2" (96x96, the same drawing at double
#                          resolution), and the product's icon "tervik-calendar-N" for N in
#                          16 24 32 48 64 128 256
#   tervik_artwork_files(OUT_VAR NAME...)
#                          the PNG paths of the named pictures
#   tervik_embed_artwork(TARGET NAME...)
#                          embeds the named pictures in TARGET as byte arrays, in the order
#                          given; the code finds them through "xartwork/pictures.h"
#                          (EmbeddedPictures, FindEmbeddedPicture). One embedding per program.
# The target tervik_artwork draws them; tervik_embed_artwork makes TARGET depend on it.
set(TERVIK_ARTWORK_DIR ${CMAKE_BINARY_DIR}/artwork)
set(TERVIK_ARTWORK_NAMES icon bg logo logo_x2)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND TERVIK_ARTWORK_NAMES tervik-calendar-${size})
endforeach()

function(tervik_artwork_files outVar)
  set(files "")
  foreach(name ${ARGN})
    if(NOT name IN_LIST TERVIK_ARTWORK_NAMES)
      message(FATAL_ERROR "no picture is named \"${name}\"")
    endif()
    list(APPEND files ${TERVIK_ARTWORK_DIR}/${name}.png)
  endforeach()
  set(${outVar} ${files} PARENT_SCOPE)
endfunction()

function(tervik_embed_artwork target)
  tervik_artwork_files(files ${ARGN})
  string(REPLACE ";" "|" namesArg "${ARGN}")
  string(REPLACE ";" "|" filesArg "${files}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_pictures.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -DNAMES=${namesArg} -DFILES=${filesArg}
            -DINCLUDE=xartwork/pictures.h -DTYPE=TXEmbeddedPicture -DTABLE=kEmbeddedPictures
            -DCOUNT=kEmbeddedPictureCount -P ${CMAKE_SOURCE_DIR}/src/app/embed.cmake
    DEPENDS ${files} tervik_artwork ${CMAKE_SOURCE_DIR}/src/app/embed.cmake
    COMMENT "Embedding the pictures of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  add_dependencies(${target} tervik_artwork)
endfunction()
