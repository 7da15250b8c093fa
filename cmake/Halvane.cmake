include(GoogleTest)

# halvane_stand_in_program(<target>)
# A stand-in for a Windows program that tests start hundreds of times. In a sanitizer build it is
# linked position-dependent with the sanitizer runtimes inside, which spares most of the loader's
# work at each start, and skips the leak scan at its exit.
function(halvane_stand_in_program target)
  if(HALVANE_SANITIZE)
    target_link_options(${target} PRIVATE -no-pie -static-libasan -static-libubsan -Wl,--as-needed)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/winsim/tools/leak_scan_off.cpp)
  endif()
endfunction()

# halvane_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [RESOURCE_LOCK <name>]
#              [RUN_SERIAL])
# One GoogleTest program; every test case runs as its own CTest test, with the
# stand-in tools first on PATH, HALVANE_BIN_DIR and HALVANE_SOURCE_DIR, whatever
# the build folder. Cases of programs naming the same RESOURCE_LOCK (a fixed port)
# never run at the same time; RUN_SERIAL cases (measurements that need the machine's
# processors) run with no other test beside them.
function(halvane_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(HALVANE_FUZZ)
    # The fuzz build compiles no tests; the target stays for the callers' settings.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  if(WIN32)
    halvane_windows_test(${name} ${T_SOURCES} LIBS ${T_LIBS})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} halvane_testsupport GTest::gmock GTest::gtest_main)
  # A case ends within seconds; the limit leaves room for a loaded machine and the sanitizer
  # builds. The fault runs (label "slow") restart the daemon hundreds of times.
  set(timeout 300)
  if("slow" IN_LIST T_LABELS)
    set(timeout 900)
  endif()
  # Parameterised cases keep their own names, not a dump of their value.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${timeout} LABELS "${T_LABELS}")
  # gtest_discover_tests passes its properties on as separate words, so a list value such as the
  # environment would keep only its first entry; the environment is set on the discovered tests
  # by a file of our own that CTest reads after the discovered list, as is the lock.
  set(environment "PATH=${HALVANE_TOOLS_DIR}:$ENV{PATH}" "HALVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
                  "HALVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  set(environment_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${environment_file}"
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==]"
       " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==] RUN_SERIAL ${T_RUN_SERIAL})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_file}")
endfunction()

# Keeps in the list variable `var` the per-platform files of the platform being built:
# "*_windows.cpp" and "*_windows_test.cpp" for Windows, "*_posix.cpp" and "*_posix_test.cpp" for
# the others.
function(halvane_platform_sources var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
