#include "known_folders/known_folders.hpp"

#include <shlobj.h>

#include "base/paths.hpp"
#include "base/utf16.hpp"

namespace halvane::known_folders {
namespace {

// The system's program-data folder; "C:\ProgramData" when it cannot say.
std::filesystem::path program_data_folder() {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  std::filesystem::path folder = SUCCEEDED(result) ? std::filesystem::path(utf16::to_utf8(path))
                                                   : std::filesystem::path("C:\\ProgramData");
  CoTaskMemFree(path);
  return folder;
}

std::filesystem::path from_environment_or_program_data(const char* variable) {
  if (auto folder = paths::windows_folder(variable)) return *std::move(folder);
  return program_data_folder();
}

}  // namespace

std::filesystem::path program_data() { return from_environment_or_program_data("PROGRAMDATA"); }
std::filesystem::path local_app_data() { return from_environment_or_program_data("LOCALAPPDATA"); }
std::filesystem::path app_data() { return from_environment_or_program_data("APPDATA"); }

}  // namespace halvane::known_folders
