# The Windows build: cross-compiled with MinGW-w64 (cmake/toolchains/x86_64-w64-mingw32.cmake)
# against the libraries that scripts/windows-deps builds into HALVANE_WINDOWS_DEPS. So far it
# builds the parts that compile for Windows: base/ and the known folders. The GUI program is not
# built for Windows here.

if(NOT HALVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "HALVANE_WINDOWS_DEPS must name the prefix that scripts/windows-deps filled")
endif()

# Windows 10 and later; windows.h without what Asio keeps out of it on Windows (winsock.h,
# shellapi.h, ...) and without its min and max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
include_directories(SYSTEM ${HALVANE_WINDOWS_DEPS}/include)

find_package(Threads REQUIRED)

# fmt, nlohmann-json and Asio are header-only here (their headers are in the prefix).
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

# The platform the product calls: Windows' own libraries (the stand-in on Linux).
add_library(halvane_platform INTERFACE)
target_link_libraries(halvane_platform INTERFACE ws2_32 iphlpapi ole32 shell32 advapi32 crypt32 ntdll)

include(cmake/Halvane.cmake)

add_subdirectory(base)
add_subdirectory(known_folders)
