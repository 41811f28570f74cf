# The multi-rate codec's fixed-point operators come in three builds with the
# same arithmetic: encoder programs, decoder programs (shift traces) and coder
# libraries (division errors reported to the caller).  Every library above the
# operators is built once per operator build, so a program or coder library
# links one consistent stack:
#
#   tethra_operator_builds(<prefix>
#     SOURCES ...             compiled into every build
#     [ENCODER_SOURCES ...]   the analysis and search half, left out of the
#                             decoder build
#     [INCLUDE <dir>]         public include folder
#     [BUILD_DEFINITION <name>]  private definition <name>=1, 2 or 3 naming
#                             the build (encoder, decoder, library)
#     [PER_BUILD_LIBS ...]    <lib> links <lib>_<build> publicly
#     [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#
# makes the static libraries <prefix>_encoder, <prefix>_decoder and
# <prefix>_library, position independent for the coder libraries.
#
# The codec spends most of its time in the one-line operators, which live in
# their own library; link-time optimisation in Release lets them be inlined
# into the searches (about three times faster) with the same arithmetic and
# streams.  tethra_inline_operators(<target>...) switches it on; every library
# made here gets it, and the programs and coder libraries on top call it.
# The three builds and the numbers that name them in the sources.
set(TETHRA_OPERATOR_BUILDS encoder decoder library)
set(TETHRA_OPERATOR_BUILD_NUMBERS 1 2 3)

include(CheckIPOSupported)
check_ipo_supported(RESULT TETHRA_IPO_SUPPORTED LANGUAGES CXX)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT TETHRA_LLD)
  set(TETHRA_IPO_SUPPORTED OFF)
endif()

function(tethra_inline_operators)
  if(TETHRA_IPO_SUPPORTED)
    set_target_properties(${ARGN} PROPERTIES INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  endif()
endfunction()

function(tethra_operator_builds prefix)
  cmake_parse_arguments(B "" "INCLUDE;BUILD_DEFINITION"
                        "SOURCES;ENCODER_SOURCES;PER_BUILD_LIBS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT B_SOURCES)
    message(FATAL_ERROR "tethra_operator_builds(${prefix}): no SOURCES")
  endif()
  foreach(kind number IN ZIP_LISTS TETHRA_OPERATOR_BUILDS TETHRA_OPERATOR_BUILD_NUMBERS)
    set(target ${prefix}_${kind})
    set(sources ${B_SOURCES})
    if(NOT kind STREQUAL "decoder")
      list(APPEND sources ${B_ENCODER_SOURCES})
    endif()
    add_library(${target} STATIC ${sources})
    if(B_INCLUDE)
      target_include_directories(${target} PUBLIC ${B_INCLUDE})
    endif()
    if(B_BUILD_DEFINITION)
      target_compile_definitions(${target} PRIVATE ${B_BUILD_DEFINITION}=${number})
    endif()
    list(TRANSFORM B_PER_BUILD_LIBS APPEND _${kind} OUTPUT_VARIABLE per_build)
    target_link_libraries(${target} PUBLIC ${per_build} ${B_PUBLIC_LIBS} PRIVATE ${B_PRIVATE_LIBS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    tethra_codec_target(${target})
    tethra_inline_operators(${target})
  endforeach()
endfunction()
