/*
 * Reads a folder from the environment and finds the running program through the /proc link, giving
 * nothing or an empty path on failure.
 */
#include "base/paths.hpp"

#include <cstdlib>

namespace halvane::paths {

std::optional<std::filesystem::path> windows_folder(const char* variable) {
  const char* value = std::getenv(variable);
  // The null test comes first because a string_view cannot be built from null.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace halvane::paths
