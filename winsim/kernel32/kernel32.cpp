// kernel32 of the stand-in: one shared library per process, so that the last
// error is one value per thread for the product and every library it loads.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "windows.h"
#include "winsim/command_line.hpp"
#include "winsim/text.hpp"

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

std::u16string rebuild_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(winsim::to_utf16(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return winsim::join_command_line(args);
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return last_error; }

void WINAPI SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }

LPWSTR WINAPI GetCommandLineW(void) {
  static std::u16string command_line = rebuild_command_line();
  return command_line.data();
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* memory =
      (uFlags & LMEM_ZEROINIT) != 0 ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
  if (memory == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

}  // extern "C"
