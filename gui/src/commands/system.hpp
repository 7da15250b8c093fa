#pragma once
// System information commands.

#include <string>

#include "webshell/app.hpp"

namespace halvane::gui {

// The application data directory as a path text.
std::string get_app_data_dir(const webshell::AppHandle& app);

}  // namespace halvane::gui
