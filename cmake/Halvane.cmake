include(GoogleTest)

# halvane_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest program; every test case runs as its own CTest test, with the
# stand-in tools first on PATH.
function(halvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(HALVANE_FUZZ)
    # The fuzz build compiles no tests; the target stays for the callers' settings.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} halvane_testsupport GTest::gmock GTest::gtest_main)
  # Parameterised cases keep their own names, not a dump of their value.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "PATH=${HALVANE_TOOLS_DIR}:$ENV{PATH};HALVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin;HALVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               TIMEOUT 120 LABELS "${T_LABELS}")
endfunction()
