# The multi-rate codec's excitation coding, frame coder and file layer on top
# of the LPC core, again once per build of the fixed-point operators:
#   tethra_mrc_coder_encoder  encoder programs and the tests
#   tethra_mrc_coder_decoder  decoder programs: no search code
#   tethra_mrc_coder_library  coder libraries
# and the programs vlmrce1/vlmrce2 (VLMRC), vlmrcd1/vlmrcd2 (VLMRD) and the
# libraries vlmrc1/vlmrc2.  Included from this folder's CMakeLists.txt.
set(_mrc ${CMAKE_CURRENT_LIST_DIR})
set(TETHRA_MRC_CODER_SHARED_SOURCES
  ${_mrc}/src/excitation_tables.cpp
  ${_mrc}/src/excitation_filters.cpp
  ${_mrc}/src/pulse_tables.cpp
  ${_mrc}/src/mrc_frame_layout.cpp
  ${_mrc}/src/mrc_decoder.cpp
  ${_mrc}/src/mrc_program_texts.cpp
  ${_mrc}/src/mrc_decode_file.cpp)
set(TETHRA_MRC_CODER_ENCODER_SOURCES
  ${_mrc}/src/pitch_search.cpp
  ${_mrc}/src/pulse_search.cpp
  ${_mrc}/src/mrc_encoder.cpp
  ${_mrc}/src/mrc_encode_file.cpp)

tethra_operator_builds(tethra_mrc_coder
  SOURCES ${TETHRA_MRC_CODER_SHARED_SOURCES}
  ENCODER_SOURCES ${TETHRA_MRC_CODER_ENCODER_SOURCES}
  INCLUDE ${_mrc}/include
  PER_BUILD_LIBS tethra_mrc_core
  PUBLIC_LIBS tethra_codec_common
  PRIVATE_LIBS tethra_pcmio tethra_platform_files)

foreach(series 1 2)
  add_executable(vlmrce${series} ${_mrc}/src/vlmrce_main.cpp)
  target_link_libraries(vlmrce${series} PRIVATE tethra_mrc_coder_encoder tethra_platform_files)
  target_compile_definitions(vlmrce${series} PRIVATE TETHRA_MRC_SERIES=${series})
  tethra_codec_target(vlmrce${series})

  add_executable(vlmrcd${series} ${_mrc}/src/vlmrcd_main.cpp)
  target_link_libraries(vlmrcd${series} PRIVATE tethra_mrc_coder_decoder tethra_platform_files)
  target_compile_definitions(vlmrcd${series} PRIVATE TETHRA_MRC_SERIES=${series})
  tethra_codec_target(vlmrcd${series})

  tethra_coder_library(vlmrc${series} SOURCES ${_mrc}/src/vlmrc_lib.cpp LIBS tethra_mrc_coder_library)
  target_compile_definitions(vlmrc${series} PRIVATE TETHRA_MRC_SERIES=${series})

  # The operators are inlined into the programs and libraries in Release.
  tethra_inline_operators(vlmrce${series} vlmrcd${series} vlmrc${series})
endforeach()
