#pragma once
// The push listener: one session after another for the life of the program. A session gets the
// registration, publishes the token ("fcm://token"), checks the device in, opens the MCS
// connection, publishes the status ("fcm://status") and handles what arrives: heartbeat pings
// are acknowledged, data messages are recorded by id, decrypted, shown as a notification when
// they carry a body and emitted as "fcm://message". A silent connection is pinged and, without an
// answer, given up. After a session the listener waits 1 s after a clean end, or a delay that
// doubles up to 60 s after a failure. A failure is logged as a warning once, and again only when
// it changes or after a clean end; its repeats in between at debug level.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/async/clock.hpp"
#include "base/error.hpp"
#include "push/mcs_messages.hpp"
#include "webshell/app.hpp"

namespace halvane::gui::push {

inline constexpr std::uint64_t kPushReconnectMaxDelaySecs = 60;
inline constexpr std::string_view kDefaultNotificationTitle = "Halvane VPN";

// The delay after a session: 1 after a clean end, else twice the last, at most 60.
std::uint64_t next_reconnect_delay(std::uint64_t delay, bool failed);

// What the loop works with; the program's come from the application handle.
struct ListenerLinks {
  async::Clock& clock;
  // One session: success is a clean end, an error text a failure.
  std::function<asio::awaitable<Status>()> run_session;
  // After every session: the push-connected flag false and "fcm://status" {"connected": false}.
  std::function<void()> session_ended;
};

// The sessions, without end.
asio::awaitable<void> push_listener_loop(ListenerLinks links);

// One session of the program's listener.
asio::awaitable<Status> run_push_session(webshell::AppHandle app);

// The program's listener; never returns.
asio::awaitable<void> run_push_listener(webshell::AppHandle app);

// Handles one decrypted message body as the listener does: the notification (title, body) when
// it has a body, then "fcm://message".
void deliver_push_message(const webshell::AppHandle& app, std::string_view body);

}  // namespace halvane::gui::push
