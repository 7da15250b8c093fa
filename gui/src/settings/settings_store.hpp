#pragma once
// The program's settings: "settings.json" in the application data folder, one store shared by
// every caller through the store plugin.

#include <memory>

#include "base/error.hpp"
#include "webshell/app.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui {

Result<std::shared_ptr<webshell::store::Store>> open_settings_store(const webshell::AppHandle& app);

}  // namespace halvane::gui
