#include "settings/settings_store.hpp"

namespace halvane::gui {

Result<std::shared_ptr<webshell::store::Store>> open_settings_store(const webshell::AppHandle& app) {
  return webshell::store::open_store(app, app.app_data_dir() / "settings.json");
}

}  // namespace halvane::gui
