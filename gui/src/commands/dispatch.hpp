#pragma once
// The command dispatcher: matches a page's call against the program's command names, runs the
// four window commands at once and every other command as a task of its own, and replies once.
// The tasks of commands that neither block nor wait for anything before their first wait start on
// the calling thread (the loop that received the call) and go on on the runtime's workers.

#include <span>
#include <string_view>

#include "webshell/app.hpp"

namespace halvane::gui {

// The program's command names, in matching order.
std::span<const std::string_view> command_names();

// Whether a command of that name is built into this program.
bool is_command_built(std::string_view name);

// The invoke handler: false when the name is not a built command (the framework then answers
// "Command <name> not found").
bool dispatch_command(webshell::Invocation call);

}  // namespace halvane::gui
