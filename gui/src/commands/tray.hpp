#pragma once
// The tray commands: the server list, current server, tunnel state and language that the tray
// shows, and tray mode with its window beside the tray icon.

#include <asio.hpp>

#include "commands/args.hpp"
#include "state/app_state.hpp"
#include "tray/tray_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// A ServerListItem: an object of optional texts under "ip", "country-iso-code", "country",
// "city", "flag", "name", "hostname", or an array of those in that order (missing ones absent).
Result<ServerListItem> decode_server_list_item(const Json& value);
// A TrayWindowConfig: an object with optional "width", "height" (u32), "hide_on_blur", "force"
// (bool), "x", "y" (i32), or an array of exactly those six.
Result<TrayWindowConfig> decode_tray_window_config(const Json& value);

// "list": list of ServerListItem -> null.
asio::awaitable<Result<Json>> set_server_list_command(webshell::AppHandle app, Args args);
// "serverIp": optional text -> null.
asio::awaitable<Result<Json>> set_current_server_command(webshell::AppHandle app, Args args);
// "connected": bool -> null.
asio::awaitable<Result<Json>> set_vpn_state_command(webshell::AppHandle app, Args args);
// "locale": text -> null.
asio::awaitable<Result<Json>> set_language_command(webshell::AppHandle app, Args args);
// -> bool: whether tray mode is on.
asio::awaitable<Result<Json>> get_tray_mode_command(webshell::AppHandle app, Args args);
// "enabled": bool -> null.
asio::awaitable<Result<Json>> set_tray_mode_command(webshell::AppHandle app, Args args);
// "config": optional TrayWindowConfig -> null.
asio::awaitable<Result<Json>> show_tray_window_command(webshell::AppHandle app, Args args);
// -> null.
asio::awaitable<Result<Json>> hide_tray_window_command(webshell::AppHandle app, Args args);
// -> true.
asio::awaitable<Result<Json>> is_tray_positioning_supported_command(webshell::AppHandle app, Args args);
// -> TrayInfo.
asio::awaitable<Result<Json>> get_tray_info_command(webshell::AppHandle app, Args args);

}  // namespace halvane::gui
