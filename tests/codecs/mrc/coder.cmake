# The multi-rate codec's excitation coding, frame coder, programs and
# libraries.  Included from this folder's CMakeLists.txt.
set(_mrct ${CMAKE_CURRENT_LIST_DIR})
tethra_add_test(NAME mrc_excitation_test
  SOURCES ${_mrct}/excitation_test.cpp
  LIBS tethra_mrc_coder_encoder
  TIMEOUT 60)

tethra_add_test(NAME mrc_coder_test
  SOURCES ${_mrct}/coder_test.cpp
  LIBS tethra_mrc_coder_encoder celp48_test_util
  TIMEOUT 300)

tethra_add_test(NAME mrc_files_test
  SOURCES ${_mrct}/files_test.cpp
  LIBS tethra_mrc_coder_encoder celp48_test_util ${CMAKE_DL_LIBS}
  TIMEOUT 300)
target_compile_definitions(mrc_files_test PRIVATE TETHRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(mrc_files_test vlmrce1 vlmrce2 vlmrcd1 vlmrcd2 vlmrc1 vlmrc2)

# Hashes of the programs' streams, decoded files and progress texts on fixed
# inputs: any changed byte fails.
tethra_add_test(NAME mrc_output_hashes_test
  SOURCES ${_mrct}/output_hashes_test.cpp
  LIBS celp48_test_util tethra_mp3p_testutil tethra_codec_common ${CMAKE_DL_LIBS}
  TIMEOUT 300)
target_include_directories(mrc_output_hashes_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/codecs/vectors)
target_compile_definitions(mrc_output_hashes_test PRIVATE TETHRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  TETHRA_VECTORS_DIR="${PROJECT_SOURCE_DIR}/tests/codecs/vectors/data"
  TETHRA_MP3_VECTORS="${PROJECT_SOURCE_DIR}/tests/codecs/mp3/decoder/vectors")
add_dependencies(mrc_output_hashes_test vlmrce1 vlmrce2 vlmrcd1 vlmrcd2 vlmrc1 vlmrc2)
