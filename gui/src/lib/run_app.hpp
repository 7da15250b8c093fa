#pragma once
// The GUI program's start: logging, plugins, managed state, the custom scheme, the setup step,
// the command dispatcher, the application context, and the event loop.

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "webshell/app.hpp"

namespace halvane::gui {

// True when an argument (the program path included) is exactly "--tray-mode".
bool has_tray_mode_flag(std::span<const std::string> args);

// The log filter of the program: the HALVANE_LOG directives that parse, else errors only.
std::string effective_log_directives(const char* variable);

// Builds the application on `backend` with the embedded front end and runs it until it exits
// (the tray's "Exit", SIGINT or SIGTERM); the exit code.
int run_app(std::span<const std::string> args, std::unique_ptr<webshell::Backend> backend,
            std::shared_ptr<const webshell::AssetTable> assets);

}  // namespace halvane::gui
