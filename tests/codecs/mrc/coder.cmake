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
