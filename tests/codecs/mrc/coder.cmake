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
