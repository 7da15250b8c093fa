#pragma once
// The program's side of the front-end update records: the installed version's record in the
// application data folder and the runtime version the program speaks.

#include <optional>
#include <string>

#include "ota/manifest.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// "frontend/current_version.json" of the application data folder; nothing on any failure.
std::optional<VersionMeta> read_version_meta(const webshell::AppHandle& app);

// The configured version of the program, else "0.0.0".
std::string runtime_version(const webshell::AppHandle& app);

}  // namespace halvane::gui
