#pragma once
// Paths of the running program, folders named by the environment, and the
// UTF-8 check that path and text readers share.

#include <filesystem>
#include <optional>
#include <string_view>

namespace halvane::paths {

// The folder named by an environment variable, unchanged (an empty value stays
// empty and so names the working directory); nothing when the variable is
// missing or not valid text (UTF-8 here, UTF-16 on Windows).
std::optional<std::filesystem::path> windows_folder(const char* variable);

// The running program's own file and folder.
std::filesystem::path current_executable();
std::filesystem::path executable_dir();

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace halvane::paths
