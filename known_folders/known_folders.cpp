/*
 * Each folder getter asks paths::windows_folder for an environment variable first, then the shell
 * for a known folder, and settles for a fixed path when the shell call fails.
 */
#include "known_folders/known_folders.hpp"

#include <shlobj.h>

#include "base/paths.hpp"

namespace halvane::known_folders {
namespace {

// The system's known folder `id`; `fallback` when it cannot say.
std::filesystem::path known_folder(REFKNOWNFOLDERID id, const char* fallback) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::filesystem::path folder =
      SUCCEEDED(result) ? std::filesystem::path(path) : std::filesystem::path(fallback);
  // The shell's contract asks for this free whether or not the call succeeded; after a failure the
  // pointer is null, which CoTaskMemFree accepts. It has to follow the copy into folder, which
  // reads the shell's buffer.
  CoTaskMemFree(path);
  return folder;
}

std::filesystem::path from_environment_or_program_data(const char* variable) {
  if (auto folder = paths::windows_folder(variable)) return *std::move(folder);
  return known_folder(FOLDERID_ProgramData, "C:\\ProgramData");
}

}  // namespace

std::filesystem::path program_data() { return from_environment_or_program_data("PROGRAMDATA"); }
std::filesystem::path local_app_data() { return from_environment_or_program_data("LOCALAPPDATA"); }
std::filesystem::path app_data() { return from_environment_or_program_data("APPDATA"); }

std::filesystem::path system_root() {
  if (auto folder = paths::windows_folder("SYSTEMROOT")) return *std::move(folder);
  return known_folder(FOLDERID_Windows, "C:\\Windows");
}

}  // namespace halvane::known_folders
