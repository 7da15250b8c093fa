// shell32 of the stand-in: CommandLineToArgvW.

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "windows.h"
#include "winsim/command_line.hpp"
#include "winsim/text.hpp"

extern "C" LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (pNumArgs == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (lpCmdLine == nullptr || *lpCmdLine == u'\0') {
    std::error_code ignored;
    args.push_back(winsim::to_utf16(std::filesystem::read_symlink("/proc/self/exe", ignored).string()));
  } else {
    args = winsim::split_command_line(std::u16string_view(lpCmdLine));
  }

  // One block: the pointer array (NULL-terminated), then the strings.
  size_t characters = 0;
  for (const auto& arg : args) characters += arg.size() + 1;
  const size_t table_bytes = (args.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, table_bytes + characters * sizeof(WCHAR)));
  if (block == nullptr) return nullptr;
  auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(block) + table_bytes);
  for (size_t i = 0; i < args.size(); ++i) {
    block[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
    text += args[i].size() + 1;
  }
  block[args.size()] = nullptr;
  *pNumArgs = static_cast<int>(args.size());
  return block;
}
