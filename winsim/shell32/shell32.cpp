// shell32 of the stand-in: CommandLineToArgvW and the known folders.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shlobj.h"
#include "windows.h"
#include "winsim/state.hpp"
#include "winsim/command_line.hpp"
#include "winsim/text.hpp"

// The pointers and strings share one LocalAlloc block, so the caller releases everything with a
// single LocalFree of the result.
extern "C" LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (pNumArgs == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  // An empty command line yields the running program's own path as the only argument. If the link
  // cannot be read, that argument is an empty string.
  if (lpCmdLine == nullptr || *lpCmdLine == u'\0') {
    std::error_code ignored;
    args.push_back(winsim::to_utf16(std::filesystem::read_symlink("/proc/self/exe", ignored).string()));
  } else {
    args = winsim::split_command_line(std::u16string_view(lpCmdLine));
  }

  // One block: the pointer array (NULL-terminated), then the strings.
  size_t characters = 0;
  for (const auto& arg : args) characters += arg.size() + 1;
  // For the arguments a and bc with 8-byte pointers, the table takes 3 * 8 = 24 bytes and the
  // strings 2 + 3 = 5 characters, or 10 bytes.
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

// Being const does not make this local to the file: a declaration directly after extern "C" has
// external linkage.
extern "C" const KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

extern "C" const KNOWNFOLDERID FOLDERID_Windows = {
    0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};

// On success the caller owns the string and frees it with CoTaskMemFree. On failure the output is
// null, if there is one.
extern "C" HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD, HANDLE, PWSTR* ppszPath) {
  if (ppszPath == nullptr) return E_INVALIDARG;
  *ppszPath = nullptr;
  const char* windows_path = nullptr;
  if (std::memcmp(&rfid, &FOLDERID_ProgramData, sizeof(KNOWNFOLDERID)) == 0) windows_path = "C:\\ProgramData";
  if (std::memcmp(&rfid, &FOLDERID_Windows, sizeof(KNOWNFOLDERID)) == 0) windows_path = "C:\\Windows";
  // ERROR_FILE_NOT_FOUND is 2, which becomes 0x80070002.
  if (windows_path == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The caller receives this mapped host path, not the C: form.
  const std::filesystem::path folder = winsim::map_windows_path(windows_path);
  // Every Windows machine has it. A folder that cannot be made is still
  // named, so that whatever fails on it names the path.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::u16string text = winsim::to_utf16(folder.string());
  auto* copy = static_cast<PWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *ppszPath = copy;
  return S_OK;
}
