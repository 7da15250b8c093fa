#pragma once
// The version of the webshell framework itself, as the page's "plugin:app|webshell_version" tells it.

#include <string_view>

namespace halvane::webshell {

inline constexpr std::string_view kVersion = "1.0.0";

}  // namespace halvane::webshell
