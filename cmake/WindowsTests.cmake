# The unit tests of the Windows build: one program per folder as on Linux, run under Wine by CTest
# (the toolchain's emulator). What cannot hold there is left out here, each with its reason; the
# rest runs as on Linux.

# Test files that are not compiled for Windows.
set(HALVANE_WINDOWS_TEST_FILES_LEFT_OUT
  # They set up or read the stand-in's simulated machine (winsim/: its process table, adapters,
  # routes and the driver's store), which only the Linux build has.
  daemon/src/platform/process_record_test.cpp
  daemon/src/vpn/openvpn/engine_test.cpp
  daemon/src/vpn/wireguard/engine_test.cpp
  daemon/src/vpn/wireguard/interface_setup_test.cpp
  daemon/src/ipc/wireguard_handlers_test.cpp
  # They run the stand-in's netsh in process to drive the kill switch over the simulated Windows
  # Firewall; Wine's netsh is a stub.
  daemon/src/network/killswitch/windows_firewall_test.cpp
  daemon/src/network/killswitch/manager_test.cpp
  daemon/src/ipc/openvpn_handlers_test.cpp
  daemon/src/ipc/reconnect_actions_test.cpp
  daemon/src/ipc/vpn_service_test.cpp
  # They start the Python stand-in of the crash-report service and Linux helper programs, or
  # call the server through the Linux-side control client; the Wine smoke run of
  # scripts/test-windows calls the real program from Linux instead.
  daemon/src/diagnostics/crash_reporting_test.cpp
  daemon/src/diagnostics/crash_client_test.cpp
  daemon/src/ipc/server_test.cpp
  # It forks a twin of the test program and sends it SIGINT (POSIX processes and signals); the
  # smoke run covers the real program's lock and PID files and its stop on Ctrl+C under Wine.
  daemon/src/platform/daemon_test.cpp)

# Test cases that are compiled but not run under Wine (gtest filter patterns).
set(HALVANE_WINDOWS_TEST_CASES_LEFT_OUT
  # They check an owner-only mode (0600); on Windows owner-only is an access list.
  SavedConfigTest.AnOpenVpnConfigurationRoundTripsUnderAPrivateKey
  WriteFileAtomic.LeavesNoTemporaryFileBehindAndAppliesTheMode
  # They plant a symbolic link first, which Wine cannot make (CreateSymbolicLinkW is not
  # implemented there).
  WriteFileAtomic.ReplacesALinkInsteadOfWritingThroughIt
  ReadFileNoFollow.RefusesALinkAndReportsTheCause
  ResourceFolderTest.EmptyMeansTheWorkingDirectoryAndOwnedFoldersResolveThroughLinks
  ResourceFolderTest.FoldersOutsideTheDaemonsOwnAndNonFoldersAreRefused
  OpenVpnStatusRefreshTest.ReplacesALinkInsteadOfWritingThroughIt
  CliModeTest.RefusesALinkThatLeadsToAnotherProgram
  # It expects the POSIX error for writing over a folder ("Is a directory"); Windows answers
  # "Access denied" there.
  OpenVpnStatusRefreshTest.AFailedWriteIsLoggedAndTriedAgainAtTheNextRefresh
  # It finds the caller from the TCP table's owner of the connection, which Wine reports as 0.
  CallerTest.FindsTheProcessAtTheClientsEndOfTheConnection
  # It sets a variable to the empty text, which the C runtime of Windows takes as removing it.
  BrandingTest.EnvironmentOverridesReplaceSingleFieldsWithoutDerivingAgain
  # Its blocking call waits on a condition_variable_any with the runtime's stop token; GCC 12's
  # libstdc++ can lose that wake-up (the stop callback notifies between the wait's stop check and
  # its sleep), and under Wine it hangs about one run in three.
  Runtime.ShutdownStopsTheBlockingCallsThatWatchItsToken
  # It expects the stand-in's simulated drive as the program-data folder.
  BrandingTest.KillSwitchStatePathLiesUnderProgramData)

# halvane_windows_test(<name> <sources...> LIBS <targets...>)
function(halvane_windows_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  set(sources ${T_UNPARSED_ARGUMENTS})
  foreach(left_out IN LISTS HALVANE_WINDOWS_TEST_FILES_LEFT_OUT)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${left_out})
  endforeach()
  add_executable(${name} ${sources} ${HALVANE_WINDOWS_MANIFEST})
  target_link_libraries(${name} PRIVATE ${T_LIBS} halvane_testsupport GTest::gmock GTest::gtest_main)
  set(filter "*")
  if(HALVANE_WINDOWS_TEST_CASES_LEFT_OUT)
    list(JOIN HALVANE_WINDOWS_TEST_CASES_LEFT_OUT ":" left_out)
    set(filter "*-${left_out}")
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "WINEDEBUG=-all")
endfunction()
