/*
 * Reads an environment folder and the program's own path through the wide Windows calls, enlarging
 * the buffer until the text fits.
 */
#include "base/paths.hpp"

#include <windows.h>

#include <string>

#include "base/utf16_wide.hpp"

namespace halvane::paths {

std::optional<std::filesystem::path> windows_folder(const char* variable) {
  const std::wstring name = utf16::from_utf8_as<wchar_t>(variable);
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    // An empty variable also gives length 0, so the error code is cleared first to tell it from a
    // missing one.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    // When the buffer is too small, length includes the terminator: 300 characters give 301, and
    // the next call returns 300, which fits.
    value.resize(length);
  }
  // Text that does not survive the way to UTF-8 and back holds an unpaired surrogate.
  if (utf16::from_utf8_as<wchar_t>(utf16::to_utf8_from(std::wstring_view(value))) != value)
    return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path current_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    // This call reports a cut-off path by returning the buffer size, not the size needed, so the
    // buffer doubles: 260, 520 and so on.
    path.resize(path.size() * 2);
  }
}

}  // namespace halvane::paths
