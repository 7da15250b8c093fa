#pragma once
// The program's settings store: "settings.json" in the application data folder, through the
// settings-store plugin (one store per file for the process, saved 100 ms after a change).

#include <memory>

#include "base/error.hpp"
#include "webshell/app.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui {

inline constexpr const char* kSettingsFile = "settings.json";

// The open store, or the plugin's error.
Result<std::shared_ptr<webshell::store::Store>> open_settings_store(const webshell::AppHandle& app);

}  // namespace halvane::gui
