#pragma once
// The notification plugin ("notification"): desktop notifications for the program and the page.
// Its page script gives the page a `Notification` object that shows them natively; permission is
// always granted.

#include <memory>

#include "webshell/plugin.hpp"
#include "webshell/types.hpp"

namespace halvane::webshell {

class AppHandle;

namespace notification {

std::unique_ptr<Plugin> make_plugin();

// Shows the notification. Any thread.
Status show(const AppHandle& app, const Notification& notification);

}  // namespace notification
}  // namespace halvane::webshell
