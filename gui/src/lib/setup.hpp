#pragma once
// The setup step: runs once on the main thread when the loop is ready, after the window "main"
// exists and before any run event. It prepares AppState, handles the first launch, applies tray
// mode, creates the tray "main-tray", gives "main" its corners and backdrop, registers the
// deep-link schemes with the desktop and starts the daemon-link monitor. Only a failure to
// create the tray fails it.

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

Status setup_app(const webshell::AppHandle& app, bool started_with_tray_flag);

}  // namespace halvane::gui
