#pragma once
// The WireGuard tunnel commands: start from the page's `config`, stop, and the status query that
// frontend_ready shares.

#include <asio.hpp>

#include "commands/args.hpp"
#include "grpc/client/daemon_calls.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// "config": WireGuardConfig -> VpnResult.
asio::awaitable<Result<Json>> wireguard_start(webshell::AppHandle app, Args args);
// -> VpnResult.
asio::awaitable<Result<Json>> wireguard_stop(webshell::AppHandle app, Args args);
// -> VpnStatusResult.
asio::awaitable<Result<Json>> wireguard_status(webshell::AppHandle app, Args args);

asio::awaitable<Result<VpnStatusResult>> query_wireguard_status(webshell::AppHandle app);

}  // namespace halvane::gui
