#pragma once
// How the program answers the loop's run events: the close button of "main" hides it to the
// tray until an exit was requested; in tray mode "main" is placed beside the tray when it gains
// the focus and hidden when it loses it (unless the tray window asked to stay).

#include "webshell/app.hpp"

namespace halvane::gui {

void handle_run_event(const webshell::AppHandle& app, webshell::RunEvent& event);

}  // namespace halvane::gui
