#pragma once
// Start with the system, through the autostart plugin.

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// Error: "Failed to get autostart status: …".
Result<bool> get_autostart(const webshell::AppHandle& app);
// Errors: "Failed to enable autostart: …", "Failed to disable autostart: …".
Status set_autostart(const webshell::AppHandle& app, bool enable);

}  // namespace halvane::gui
