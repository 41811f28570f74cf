# Coder libraries: each is lib<name>.so whose one public symbol is the
# extern "C" function <name>.  Hosts find that function by name, and two
# libraries loaded into one host must not share any other symbol, so a
# version script keeps everything else local (the static pieces linked in
# included), and a check after every link fails the build when the library's
# dynamic symbol table holds anything but that one function.
#
#   tethra_coder_library(<name> SOURCES ... [LIBS ...])
set(TETHRA_CHECK_ONE_EXPORT ${CMAKE_CURRENT_LIST_DIR}/CheckOneExport.cmake)

function(tethra_coder_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "tethra_coder_library(${name}): no SOURCES")
  endif()
  add_library(${name} SHARED ${L_SOURCES})
  target_link_libraries(${name} PRIVATE ${L_LIBS})

  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{ global: ${name}; local: *; };\n" @ONLY)
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL)
  tethra_codec_target(${name})

  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${name}> -DEXPORT=${name} -DNM=${CMAKE_NM}
            -P ${TETHRA_CHECK_ONE_EXPORT}
    VERBATIM)
endfunction()
