#pragma once
// The web front end compiled into the program, served from the custom scheme when no downloaded
// front end is in use.

#include <memory>

#include "webshell/assets.hpp"

namespace halvane::gui {

// The one table of the embedded front end, built on first use and shared afterwards.
std::shared_ptr<const webshell::AssetTable> embedded_frontend();

}  // namespace halvane::gui
