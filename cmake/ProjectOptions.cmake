# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Clang links with lld where it is present: clang's link-time optimisation
# (tethra_inline_operators) leaves LLVM bitcode in static libraries, which
# every program linking them must read, and lld reads it without a plugin.
# Without lld, clang builds do without link-time optimisation (OperatorBuilds).
# The optimisation is whole-program, as GCC's is: clang 14's ThinLTO, which
# CMake would choose, loses the resolvers of functions built in vector
# clones in an anonymous namespace (undefined symbols at the link).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(TETHRA_LLD NAMES ld.lld)
  if(TETHRA_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  set(CMAKE_C_COMPILE_OPTIONS_IPO -flto=full)
  set(CMAKE_CXX_COMPILE_OPTIONS_IPO -flto=full)
endif()

if(TETHRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Codec targets: exact floating point (no contraction, no fast math) and no
# reliance on signed overflow.  Call on every codec library and program.
function(tethra_codec_target target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

# Adds a GoogleTest executable and registers its cases with CTest.  Every
# test gets TETHRA_TEST_ENV (offscreen widgets, sanitizer options) and the
# ENV entries given, and may include the shared test headers
# (tethra_test_common).
#   tethra_add_test(NAME name SOURCES ... LIBS ... [ENV k=v ...] [TIMEOUT s])
function(tethra_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(TARGET tethra_test_common)
    target_link_libraries(${T_NAME} PRIVATE tethra_test_common)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The bound catches a test that hangs, not a slow one: a sanitized build
  # runs several times slower, and more so on a busy machine.
  if(TETHRA_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  # The tests run under env(1) with the environment given: a list in the
  # ENVIRONMENT test property would lose all but its first entry on its way
  # through the generated discovery script.
  set(T_ENV ${TETHRA_TEST_ENV} ${T_ENV})
  list(REMOVE_DUPLICATES T_ENV)
  if(T_ENV)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "env;${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

set(TETHRA_CHECK_NO_CLONES ${CMAKE_CURRENT_LIST_DIR}/CheckNoClones.cmake)

# A copy of the static library <target> built without vector clones
# (TETHRA_NO_VECTOR_CLONES): the same sources, options, include folders and
# links, so a test can hold the portable build to the same output as the one
# the running processor picks.  REPLACE names pairs of libraries <lib> <copy>
# that the copy links instead of the originals, so no object of a cloned
# build comes in through a link.  Built only when something links it.
#   tethra_portable_copy(<target> <copy> [REPLACE <lib> <lib-copy> ...])
function(tethra_portable_copy target copy)
  cmake_parse_arguments(C "" "" "REPLACE" ${ARGN})
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  list(TRANSFORM sources PREPEND "${dir}/" REGEX "^[^/$]")
  add_library(${copy} STATIC EXCLUDE_FROM_ALL ${sources})
  foreach(p COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
            POSITION_INDEPENDENT_CODE LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${target} ${p})
    if(NOT value)
      continue()
    endif()
    set(pairs ${C_REPLACE})
    while(pairs)
      list(POP_FRONT pairs lib lib_copy)
      list(TRANSFORM value REPLACE "^${lib}$" "${lib_copy}")
      list(TRANSFORM value REPLACE "^\\$<LINK_ONLY:${lib}>$" "$<LINK_ONLY:${lib_copy}>")
    endwhile()
    set_property(TARGET ${copy} PROPERTY ${p} "${value}")
  endforeach()
  target_compile_definitions(${copy} PRIVATE TETHRA_NO_VECTOR_CLONES)
endfunction()

# Fails the build of <program> when it links any function built in clones,
# such as a library with clones that no portable copy replaced.
function(tethra_check_no_clones program)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${program}> -DNM=${CMAKE_NM} -P ${TETHRA_CHECK_NO_CLONES}
    VERBATIM)
endfunction()
