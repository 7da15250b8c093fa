# Cross build for 64-bit Windows with Debian's MinGW-w64 (GCC, POSIX threads flavour: std::thread,
# std::mutex and std::condition_variable need it).
#
# HALVANE_WINDOWS_DEPS names the prefix that scripts/windows-deps filled with the libraries built for
# Windows (OpenSSL, curl, gRPC and the rest); it may come from the environment variable of the same
# name. Programs are looked up on the build machine, everything else only under the MinGW-w64 sysroot
# and that prefix, so no Linux header or library can slip into a Windows build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_halvane_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_halvane_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_halvane_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_halvane_triplet}-windres)
set(CMAKE_AR ${_halvane_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_halvane_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT HALVANE_WINDOWS_DEPS AND DEFINED ENV{HALVANE_WINDOWS_DEPS})
  set(HALVANE_WINDOWS_DEPS $ENV{HALVANE_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_halvane_triplet})
if(HALVANE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${HALVANE_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${HALVANE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every library is linked statically, the C and C++ runtimes and winpthread included, so a program
# needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(_halvane_wine NAMES wine)
if(_halvane_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_halvane_wine})
endif()
