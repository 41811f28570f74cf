# MP3-to-Stream32 conversion pieces: PCM file helpers, the band-limited
# resampler, the 32 kbit/s ADPCM coder with the encoder program and
# library, and the audec library.  Included from this folder's CMakeLists.txt.
set(_mp3p ${CMAKE_CURRENT_LIST_DIR})
set(_contract_inc ${PROJECT_SOURCE_DIR}/codecs/common/include)

function(_tethra_mp3p_static name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  tethra_codec_target(${name})
endfunction()

function(_tethra_mp3p_program name)
  cmake_parse_arguments(P "" "OUTPUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${P_OUTPUT})
  tethra_codec_target(${name})
endfunction()

# PCM file helpers.
_tethra_mp3p_static(tethra_pcmio ${_mp3p}/pcmio/pcm_io.cpp)
target_include_directories(tethra_pcmio PUBLIC ${_mp3p}/pcmio/include)
target_link_libraries(tethra_pcmio PUBLIC tethra_codec_common tethra_platform_files)

# Resampler and its file stages.
_tethra_mp3p_static(tethra_resample ${_mp3p}/resample/resample.cpp ${_mp3p}/resample/resample_driver.cpp)
target_include_directories(tethra_resample PUBLIC ${_mp3p}/resample/include ${_contract_inc})
target_link_libraries(tethra_resample PUBLIC tethra_pcmio)
_tethra_mp3p_program(resample_prog OUTPUT resample SOURCES ${_mp3p}/resample/resample_main.cpp
                     LIBS tethra_resample)

# 32 kbit/s ADPCM.
_tethra_mp3p_static(tethra_adpcm32 ${_mp3p}/adpcm/adpcm32.cpp ${_mp3p}/adpcm/stream32_files.cpp)
target_include_directories(tethra_adpcm32 PUBLIC ${_mp3p}/adpcm/include ${_contract_inc})
target_link_libraries(tethra_adpcm32 PUBLIC tethra_pcmio)
_tethra_mp3p_program(vl32e_prog OUTPUT vl32e SOURCES ${_mp3p}/adpcm/vl32e_main.cpp LIBS tethra_adpcm32)
tethra_coder_library(vl32e SOURCES ${_mp3p}/adpcm/vl32e_lib.cpp LIBS tethra_adpcm32 tethra_codec_common)

# The MP3 library audec: decoding, downmix, resampling and ADPCM coding in turn.
if(TARGET tethra_mp3dec)
  _tethra_mp3p_static(tethra_audec_core ${_mp3p}/audec/mp3_to_stream32.cpp)
  target_include_directories(tethra_audec_core PUBLIC ${_mp3p}/audec/include)
  target_link_libraries(tethra_audec_core PUBLIC tethra_mp3dec tethra_resample tethra_adpcm32 tethra_codec_common)
  tethra_coder_library(audec SOURCES ${_mp3p}/audec/audec_lib.cpp LIBS tethra_audec_core)
endif()

