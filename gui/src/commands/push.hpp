#pragma once
// The push commands: the status and token that the push listener keeps in AppState, and a new
// registration that replaces the stored one and makes the listener reconnect with it.

#include <asio.hpp>

#include "base/error.hpp"
#include "commands/args.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// {"connected": bool, "token": text or null}.
asio::awaitable<Result<Json>> fcm_status(webshell::AppHandle app, Args args);
// The push token, or null.
asio::awaitable<Result<Json>> fcm_get_token(webshell::AppHandle app, Args args);
// Registers anew; on success stores it, publishes the token ("fcm://token") and wakes the
// listener; a failure ("FCM registration failed: ...") changes nothing.
asio::awaitable<Result<Json>> fcm_re_register(webshell::AppHandle app, Args args);

}  // namespace halvane::gui
