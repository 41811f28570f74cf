# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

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
