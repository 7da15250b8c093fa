#pragma once
// What running a command needs of the operating system; one implementation per platform.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/native_handle.hpp"
#include "base/process.hpp"
#include "base/spawn.hpp"

namespace halvane::process::platform {

// Whether `path` names a file that can be started.
bool is_executable_file(const std::filesystem::path& path);

// Our own environment as "NAME=value" entries.
std::vector<std::string> own_environment();

// Whether two variable names name the same variable (Windows ignores case).
bool same_variable(std::string_view a, std::string_view b);

// Reads both output pipes to their end (or until the command's timeout, when
// the child is killed), then waits for the child and returns what it printed.
Result<Output> collect(const Command& command, SpawnedChild child, UniqueHandle out, UniqueHandle err);

}  // namespace halvane::process::platform
