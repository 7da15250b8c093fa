#include <windows.h>

#include <stdlib.h>

#include <random>
#include <stdexcept>

#include "base/utf16_wide.hpp"
#include "testing/support/sandbox_platform.hpp"

namespace halvane::testing::platform {
namespace {

std::wstring wide(const std::string& text) { return utf16::from_utf8_as<wchar_t>(text); }

}  // namespace

std::filesystem::path make_private_folder(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectoryW failed");
}

// The C runtime's copy and the process's own block both change, so getenv and
// GetEnvironmentVariableW agree.
void set_environment(const std::string& name, const std::string& value) {
  if (value.empty()) {
    // The runtime reads an empty value as removal; the process block can hold it.
    _wputenv_s(wide(name).c_str(), L"");
    SetEnvironmentVariableW(wide(name).c_str(), L"");
    return;
  }
  _wputenv_s(wide(name).c_str(), wide(value).c_str());
}

void unset_environment(const std::string& name) { _wputenv_s(wide(name).c_str(), L""); }

std::filesystem::path program_folder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return std::filesystem::path(path).parent_path();
}

char path_list_separator() { return ';'; }

}  // namespace halvane::testing::platform
