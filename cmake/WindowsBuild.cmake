# The Windows build: cross-compiled with MinGW-w64 (cmake/toolchains/x86_64-w64-mingw32.cmake)
# against the libraries that scripts/windows-deps builds into HALVANE_WINDOWS_DEPS. It builds the
# daemon (bin/halvanevpn-daemon.exe) and the unit tests of base/, proto/ and the daemon
# (cmake/WindowsTests.cmake). The GUI program is not built for Windows here.

if(NOT HALVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "HALVANE_WINDOWS_DEPS must name the prefix that scripts/windows-deps filled")
endif()

# Windows 10 and later; windows.h without what Asio keeps out of it on Windows (winsock.h,
# shellapi.h, ...) and without its min and max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
include_directories(SYSTEM ${HALVANE_WINDOWS_DEPS}/include)

find_package(Threads REQUIRED)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)

# The gRPC and protobuf libraries under the name the shared CMake files use.
add_library(PkgConfig::GRPCPP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::GRPCPP INTERFACE gRPC::grpc++ protobuf::libprotobuf)

# fmt, nlohmann-json and Asio are header-only here (their headers are in the prefix).
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

# The platform the product calls: Windows' own libraries (the stand-in on Linux).
add_library(halvane_platform INTERFACE)
target_link_libraries(halvane_platform INTERFACE ws2_32 iphlpapi ole32 shell32 advapi32 crypt32 ntdll)

# Every program carries cmake/windows/program.manifest (UTF-8 as its code page).
enable_language(RC)
set(HALVANE_WINDOWS_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows/program_manifest.rc)

enable_testing()
include(cmake/Halvane.cmake)
include(cmake/WindowsTests.cmake)

add_subdirectory(base)
add_subdirectory(known_folders)
add_subdirectory(proto)
add_subdirectory(daemon)

# What the unit tests need of the test support: a private machine folder per test and the log
# capture.
add_library(halvane_testsupport STATIC testing/support/sandbox.cpp testing/support/sandbox_windows.cpp
                                       testing/support/log_capture.cpp)
target_include_directories(halvane_testsupport PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(halvane_testsupport PUBLIC halvane_base GTest::gtest)

# The stand-in command-line tool that the tests of child processes start.
add_executable(halvane-cli-stub testing/cli_stub.cpp ${HALVANE_WINDOWS_MANIFEST})
target_link_libraries(halvane-cli-stub PRIVATE halvane_base)
add_dependencies(daemon_tests halvane-cli-stub)
