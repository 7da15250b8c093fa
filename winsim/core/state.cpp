#include "winsim/state.hpp"

#include <cctype>
#include <cstdlib>
#include <string>

namespace winsim {

std::filesystem::path state_dir() {
  const char* dir = std::getenv("HALVANE_WINSIM_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  // The default machine exists from its first use, as a named one exists
  // once its test or script has made it.
  std::filesystem::path fallback = std::filesystem::temp_directory_path() / "halvane-winsim";
  std::error_code ignored;
  std::filesystem::create_directories(fallback, ignored);
  return fallback;
}

std::filesystem::path map_windows_path(std::string_view windows_path) {
  std::string text(windows_path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const bool has_drive = text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
  if (!has_drive) return text;
  std::string drive = "drive_";
  drive += static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string rest = text.substr(2);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return state_dir() / drive / rest;
}

}  // namespace winsim
