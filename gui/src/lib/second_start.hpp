#pragma once
// What the running program does when it is started a second time.

#include <string>
#include <vector>

#include "webshell/app.hpp"

namespace halvane::gui {

// Focuses and shows the main window; hands the first argument after the program path, if any,
// to the front end as the event "deep-link". Failures are ignored.
void handle_second_instance(const webshell::AppHandle& app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace halvane::gui
