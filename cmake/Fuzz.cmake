# The fuzz build: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# configured by scripts/fuzz in its own build folder. Every library is compiled with
# coverage; only the fuzz targets link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "HALVANE_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14)")
endif()

# clang 14 cannot read libstdc++ 12's <expected>; fuzz/compat offers one it can. Asio does not
# see clang 14's C++20 coroutines on its own.
include_directories(BEFORE ${CMAKE_SOURCE_DIR}/fuzz/compat)
add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)

# clang 14 cannot emit the function-type check's prologue for coroutines ("Cannot represent a
# difference across sections"); that check only concerns calls through mistyped function pointers.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -Wno-unused-command-line-argument)
add_link_options(-fsanitize=address,undefined)
