# Fails when the shared library LIBRARY defines any dynamic symbol but the
# function EXPORT.  Run by tethra_coder_library after each link:
#   cmake -DLIBRARY=<file> -DEXPORT=<name> -DNM=<nm> -P CheckOneExport.cmake
foreach(v LIBRARY EXPORT NM)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "CheckOneExport: ${v} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${LIBRARY}: cannot list its symbols: ${errors}")
endif()

# Lines are "<address> <type> <name>"; the name may carry a version ("@@V").
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
set(functions "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
    list(APPEND found "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "T")
      list(APPEND functions "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()

if(NOT found STREQUAL EXPORT OR NOT functions STREQUAL EXPORT)
  string(REPLACE ";" ", " shown "${found}")
  message(FATAL_ERROR "${LIBRARY} must export exactly the function ${EXPORT}; it exports: ${shown}")
endif()
