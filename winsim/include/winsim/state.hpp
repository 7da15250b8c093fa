#pragma once
// Where the simulated Windows machine lives on this host.

#include <filesystem>
#include <string_view>

namespace winsim {

// The state folder named by HALVANE_WINSIM_DIR; when unset, a fixed folder
// under the system's temporary directory (never the working directory), made
// when it is missing.
std::filesystem::path state_dir();

// Maps an absolute Windows path ("C:\ProgramData\x") to its place inside the
// state folder ("<state>/drive_c/ProgramData/x"). Other text is returned with
// backslashes turned into slashes.
std::filesystem::path map_windows_path(std::string_view windows_path);

}  // namespace winsim
