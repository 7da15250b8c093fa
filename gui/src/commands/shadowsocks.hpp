#pragma once
// The Shadowsocks commands: they hand the page's settings text to the daemon and report the local
// proxy's port; only the active protocol moves, never the connection state.

#include <asio.hpp>
#include <cstdint>
#include <string_view>

#include "commands/args.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// The port of a success payload: a decimal integer of 1 to 65535 with an optional sign and
// nothing else; anything else gives 1080.
std::int32_t shadowsocks_port(std::string_view payload);

// "config": {"config": text} -> {"port": n}; every failure is an error text.
asio::awaitable<Result<Json>> shadowsocks_start(webshell::AppHandle app, Args args);
// -> VpnResult.
asio::awaitable<Result<Json>> shadowsocks_stop(webshell::AppHandle app, Args args);
// -> VpnStatusResult.
asio::awaitable<Result<Json>> shadowsocks_status(webshell::AppHandle app, Args args);

}  // namespace halvane::gui
