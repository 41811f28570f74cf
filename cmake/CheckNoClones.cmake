# Fails when the program FILE holds a function built in several clones (a
# "<name>.resolver" symbol picks among them when the program loads).  Run
# after linking a test that must run only the portable builds:
#   cmake -DFILE=<file> -DNM=<nm> -P CheckNoClones.cmake
foreach(v FILE NM)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "CheckNoClones: ${v} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} ${FILE} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FILE}: cannot list its symbols: ${errors}")
endif()
string(REGEX MATCHALL "[^ \n]+\\.resolver\n" clones "${listing}")
if(clones)
  list(TRANSFORM clones STRIP)
  list(JOIN clones ", " shown)
  message(FATAL_ERROR "${FILE} must hold no function clones; it links in: ${shown}")
endif()
