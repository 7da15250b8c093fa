#pragma once
// Commands that reach the desktop: links, notifications and message dialogs. Each may block
// (the opener, a dialog waiting for the user); callers run them on the blocking pool.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webshell/app.hpp"
#include "webshell/types.hpp"

namespace halvane::gui {

// Opens `url` with the system's handler for its scheme; only the opener scope's schemes (http,
// https, mailto, tel). Error: "Failed to open URL: …".
Status open_external(const webshell::AppHandle& app, const std::string& url);

// Shows a desktop notification with the program's icon when the installation has it. Error:
// "Failed to show notification: …".
Status show_notification(const webshell::AppHandle& app, std::string title, std::string body);

// The notification icon "icons/128x128.png" below the resource folder; empty when the folder is
// unknown, the file is missing or its path is not valid UTF-8.
std::string notification_icon(const Result<std::filesystem::path>& resource_dir);

// The message box for the page's texts: OK alone for fewer than two texts (labelled with the one
// text when there is one), else OK labelled with the last text and Cancel with the first, as the
// page's bridge reads the answer.
webshell::MessageDialog message_dialog(std::string title, std::string message, const std::vector<std::string>& buttons);

// Shows the box and waits for the user: true when OK was chosen and `buttons` does not hold
// exactly one text; false for Cancel, a closed box, or a box that could not be shown.
bool show_dialog(const webshell::AppHandle& app, std::string title, std::string message,
                 const std::vector<std::string>& buttons);

}  // namespace halvane::gui
