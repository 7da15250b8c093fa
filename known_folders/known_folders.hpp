#pragma once
// The Windows folders the programs keep their files in: the environment's
// value, as on Windows, else the folder as the system names it (the known
// folders ProgramData and Windows).

#include <filesystem>

namespace halvane::known_folders {

std::filesystem::path program_data();    // PROGRAMDATA, else ProgramData
std::filesystem::path local_app_data();  // LOCALAPPDATA, else ProgramData
std::filesystem::path app_data();        // APPDATA, else ProgramData
std::filesystem::path system_root();     // SYSTEMROOT, else the known folder Windows

}  // namespace halvane::known_folders
