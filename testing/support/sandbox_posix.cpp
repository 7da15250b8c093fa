/*
 * Implements the sandbox's platform calls with POSIX functions and Linux's /proc.
 */
#include <cstdlib>
#include <stdexcept>

#include "testing/support/sandbox_platform.hpp"

namespace halvane::testing::platform {

std::filesystem::path make_private_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so the buffer must be writable and afterwards holds the
  // real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void set_environment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void unset_environment(const std::string& name) { unsetenv(name.c_str()); }

// The /proc entry is a symbolic link; canonical resolves it to the executable's real path.
std::filesystem::path program_folder() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

char path_list_separator() { return ':'; }

}  // namespace halvane::testing::platform
