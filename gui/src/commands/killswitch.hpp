#pragma once
// The kill-switch commands: switch the daemon's kill switch on and off and read its state, with
// AppState's kill-switch flag and the page's "vpn://kill-switch-state" following the daemon.

#include <asio.hpp>
#include <string_view>

#include "commands/args.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr std::string_view kKillSwitchStateEvent = "vpn://kill-switch-state";

struct KillSwitchStatusResult {
  bool enabled = false;
  bool allow_lan = false;
};

// The daemon's status payload: a JSON object with "enabled" (bool) and optionally "allow_lan"
// (bool, false when absent); anything else is an error that says why.
Result<KillSwitchStatusResult> parse_kill_switch_status(std::string_view payload);

// "allowLan": bool, "extraApiDomains": list of text -> VpnResult.
asio::awaitable<Result<Json>> kill_switch_enable(webshell::AppHandle app, Args args);
// -> VpnResult.
asio::awaitable<Result<Json>> kill_switch_disable(webshell::AppHandle app, Args args);
// -> {"enabled": bool, "allow_lan": bool}, or the error of the call, the daemon or the payload.
asio::awaitable<Result<Json>> kill_switch_status(webshell::AppHandle app, Args args);

}  // namespace halvane::gui
