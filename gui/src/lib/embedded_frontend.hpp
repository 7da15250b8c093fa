#pragma once
// The web front end compiled into the program (generated at build time from its build output).

#include <memory>

#include "webshell/assets.hpp"

namespace halvane::gui {

std::shared_ptr<const webshell::AssetTable> embedded_frontend();

}  // namespace halvane::gui
