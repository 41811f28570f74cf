# Makes the reference file of the first-run timing: espeak-ng speaks a text,
# sox turns it into 8 kHz mono 16-bit PCM, repeats it and cuts (or pads) it
# to 522,080 samples, so the file has exactly 1,044,204 bytes.
set(text "This is the reference recording of the communication manager. It is used once, at the first start, to time the compression tool. One, two, three, four, five, six, seven, eight, nine, ten.")
execute_process(COMMAND ${ESPEAK} -w ${WORK}/SampleSpeech.wav "${text}" RESULT_VARIABLE r)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "espeak-ng failed: ${r}")
endif()
execute_process(COMMAND ${SOX} ${WORK}/SampleSpeech.wav -c 1 -b 16 -e signed-integer ${OUT}.tmp.wav
                        rate 8000 repeat 8 pad 0 66 trim 0 522080s
                RESULT_VARIABLE r ERROR_QUIET)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "sox failed: ${r}")
endif()
file(SIZE ${OUT}.tmp.wav size)
if(NOT size EQUAL 1044204)
  file(REMOVE ${OUT}.tmp.wav)
  message(FATAL_ERROR "Sample.wav has ${size} bytes, not 1044204")
endif()
file(RENAME ${OUT}.tmp.wav ${OUT})
file(REMOVE ${WORK}/SampleSpeech.wav)
