#pragma once
// The window commands that run inside the dispatcher, on the main window "main".

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// Minimizes, hides and removes "main" from the taskbar, ignoring each step's failure; null.
webshell::Json close_app(const webshell::AppHandle& app);
// Minimizes "main"; success also when there is no such window.
Status minimize_window(const webshell::AppHandle& app);
// Starts a system move-drag of "main"; success also when there is no such window.
Status start_dragging(const webshell::AppHandle& app);
// Starts the program again with the same arguments; never returns.
[[noreturn]] void restart_app(const webshell::AppHandle& app);

// Resolves null on success, rejects with the error text otherwise.
void reply_status(const webshell::InvokeResponder& reply, const Status& status);

}  // namespace halvane::gui
