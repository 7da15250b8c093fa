#pragma once
// The page's ready handshake: once the front end can receive events it learns, whatever happened
// before it loaded, whether the daemon link is up and what the tunnel is doing; the tray follows,
// and the main window shows unless the program runs in tray mode.

#include <asio.hpp>
#include <string_view>

#include "commands/args.hpp"
#include "state/app_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// A status payload reduced to a connection state: JSON {"running", "status" or else "state"},
// or a plain text searched for "disconnected", "connecting", "reconnecting", "connected".
ConnectionState parse_vpn_state(std::string_view payload);

// -> null, always.
asio::awaitable<Result<Json>> frontend_ready(webshell::AppHandle app, Args args);

}  // namespace halvane::gui
