/*
 * Asks the autostart plugin for its state or switches it, and puts the name of the failed step
 * before the plugin's own error, so a caller can tell reading, enabling and disabling apart.
 */
#include "commands/autostart.hpp"

#include "webshell/plugins/autostart.hpp"

namespace halvane::gui {

Result<bool> get_autostart(const webshell::AppHandle& app) {
  auto enabled = webshell::autostart::is_enabled(app);
  if (!enabled) return fail("Failed to get autostart status", enabled.error());
  return *enabled;
}

Status set_autostart(const webshell::AppHandle& app, bool enable) {
  if (enable) {
    if (auto done = webshell::autostart::enable(app); !done) return fail("Failed to enable autostart", done.error());
  } else if (auto done = webshell::autostart::disable(app); !done) {
    return fail("Failed to disable autostart", done.error());
  }
  return {};
}

}  // namespace halvane::gui
