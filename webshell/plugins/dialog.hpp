#pragma once
// The dialog plugin ("dialog"): native message boxes for the program and the page. Its page
// script shows the page's alert boxes as native message boxes.

#include <functional>
#include <memory>
#include <optional>

#include "webshell/plugin.hpp"
#include "webshell/types.hpp"

namespace halvane::webshell {

class AppHandle;

namespace dialog {

// The index of the chosen button, or none when the box was closed without a choice.
using Answer = std::optional<std::size_t>;

std::unique_ptr<Plugin> make_plugin();

// Shows the box and calls `done` once with the answer or the failure to show it. Any thread;
// `done` runs on the main thread (or at once on failure).
void show_message_async(const AppHandle& app, MessageDialog dialog, std::function<void(Result<Answer>)> done);
// Shows the box and waits for the answer, or until the runtime's shutdown begins (an error then).
// Not on the main thread: that would wait for itself.
Result<Answer> show_message(const AppHandle& app, MessageDialog dialog);

}  // namespace dialog
}  // namespace halvane::webshell
