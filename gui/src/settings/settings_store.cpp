/*
 * Both functions only forward to the store plugin: no state is held here, and an open error
 * reaches the caller unchanged.
 */
#include "settings/settings_store.hpp"

namespace halvane::gui {

Result<std::shared_ptr<webshell::store::Store>> open_settings_store(const webshell::AppHandle& app) {
  return webshell::store::open_store(app, kSettingsFile, std::chrono::milliseconds(100));
}

void save_settings_at_exit(const webshell::AppHandle& app) { webshell::store::save_open_stores(app); }

}  // namespace halvane::gui
