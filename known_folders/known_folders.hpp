#pragma once
// The Windows folders the programs keep their files in: the environment's
// value, as on Windows, else the machine's program-data folder as the system
// names it (the known folder ProgramData).

#include <filesystem>

namespace halvane::known_folders {

std::filesystem::path program_data();    // PROGRAMDATA, else ProgramData
std::filesystem::path local_app_data();  // LOCALAPPDATA, else ProgramData
std::filesystem::path app_data();        // APPDATA, else ProgramData

}  // namespace halvane::known_folders
