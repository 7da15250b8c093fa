#pragma once
// What the running program does when it is started a second time.

#include <string>
#include <vector>

#include "webshell/app.hpp"

namespace halvane::gui {

// Brings the main window back (onto the taskbar, unminimized, focused and shown) and hands the
// first argument after the program path to the front end as the event "deep-link" when it is a
// link of one of the configured schemes; any other argument is dropped. Failures are ignored.
void handle_second_instance(const webshell::AppHandle& app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace halvane::gui
