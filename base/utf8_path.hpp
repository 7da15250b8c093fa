#pragma once
// Paths from and to the UTF-8 text the program keeps. On Windows the standard library decodes a
// path given as plain `char` text byte by byte, whatever the code page, so text from a request,
// the environment or a file becomes a path only through here.

#include <filesystem>
#include <string>
#include <string_view>

namespace halvane {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace halvane
