#pragma once
// The program's settings store: "settings.json" in the application data folder, through the
// settings-store plugin (one store per file for the process, saved 100 ms after a change and at
// exit; written through a temporary file and a rename, owner-only; a file that cannot be read is
// kept as "settings.json.bak" and the store starts empty).

#include <memory>

#include "base/error.hpp"
#include "webshell/app.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui {

inline constexpr const char* kSettingsFile = "settings.json";

// The open store, or the plugin's error.
Result<std::shared_ptr<webshell::store::Store>> open_settings_store(const webshell::AppHandle& app);

// Writes the settings (and every other open store) now, for an ending that may not pass through
// the application's exit; failures are logged, never returned. The application's exit does the
// same on its own.
void save_settings_at_exit(const webshell::AppHandle& app);

}  // namespace halvane::gui
