#pragma once
// The Windows folders the programs read from the environment, as on Windows.

#include <filesystem>
#include <string_view>

namespace halvane::paths {

// The folder named by an environment variable, unchanged (an empty value stays
// empty and so names the working directory); `windows_fallback` when the
// variable is missing or not valid UTF-8.
std::filesystem::path windows_folder(const char* variable, std::string_view windows_fallback);

std::filesystem::path program_data();    // PROGRAMDATA, else C:\ProgramData
std::filesystem::path local_app_data();  // LOCALAPPDATA, else C:\ProgramData
std::filesystem::path app_data();        // APPDATA, else C:\ProgramData
std::filesystem::path system_root();     // SYSTEMROOT, else C:\Windows

// The running program's own file and folder.
std::filesystem::path current_executable();
std::filesystem::path executable_dir();

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace halvane::paths
