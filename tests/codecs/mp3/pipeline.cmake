# Tests of the MP3-to-Stream32 pieces (resampler, ADPCM coder, audec).
set(_mp3pt ${CMAKE_CURRENT_LIST_DIR})
add_library(tethra_mp3p_testutil STATIC ${_mp3pt}/pipeline_support/audio_test_util.cpp)
target_include_directories(tethra_mp3p_testutil PUBLIC ${_mp3pt}/pipeline_support)

tethra_add_test(NAME resample_test SOURCES ${_mp3pt}/resample/resample_test.cpp
                LIBS tethra_resample tethra_mp3p_testutil TIMEOUT 120)

tethra_add_test(NAME adpcm32_test SOURCES ${_mp3pt}/adpcm/adpcm32_test.cpp
                LIBS tethra_adpcm32 tethra_mp3p_testutil ${CMAKE_DL_LIBS} TIMEOUT 120)
target_compile_definitions(adpcm32_test PRIVATE TETHRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(adpcm32_test vl32e vl32d vl32e_prog vl32d_prog)

if(TARGET audec)
  tethra_add_test(NAME audec_test SOURCES ${_mp3pt}/audec/audec_test.cpp
                  LIBS tethra_audec_core tethra_resample tethra_adpcm32 tethra_codec_common tethra_mp3p_testutil
                       ${CMAKE_DL_LIBS}
                  TIMEOUT 120)
  target_compile_definitions(audec_test PRIVATE TETHRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(audec_test audec)
endif()

if(TARGET audec)
  tethra_add_test(NAME resample_program_test SOURCES ${_mp3pt}/resample/resample_program_test.cpp
                  LIBS tethra_mp3p_testutil ${CMAKE_DL_LIBS} TIMEOUT 120)
  target_include_directories(resample_program_test PRIVATE ${PROJECT_SOURCE_DIR}/codecs/common/include)
  target_compile_definitions(resample_program_test PRIVATE TETHRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(resample_program_test resample_prog vl32e_prog audec)
  if(TARGET decode)
    add_dependencies(resample_program_test decode)
  endif()
endif()
