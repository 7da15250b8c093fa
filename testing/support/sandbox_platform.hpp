#pragma once
// What the sandbox needs of the operating system: a fresh private folder, the process
// environment, and where the running test program lies.

#include <filesystem>
#include <string>

namespace halvane::testing::platform {

// A new, empty folder of this account under the temporary folder, named from `prefix`.
std::filesystem::path make_private_folder(const std::string& prefix);
void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);
// The folder of the running program.
std::filesystem::path program_folder();
// What separates the folders of PATH.
char path_list_separator();

}  // namespace halvane::testing::platform
