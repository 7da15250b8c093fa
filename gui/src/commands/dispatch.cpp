#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "commands/args.hpp"
#include "commands/daemon_mode.hpp"
#include "commands/frontend_ready.hpp"
#include "commands/killswitch.hpp"
#include "commands/openvpn.hpp"
#include "commands/shadowsocks.hpp"
#include "commands/wireguard_keys.hpp"
#include "commands/wireguard_tunnel.hpp"
#include "commands/system.hpp"
#include "commands/window.hpp"

namespace halvane::gui {

namespace {

constexpr std::array<std::string_view, 58> kCommandNames = {
    "openvpn_start",       "openvpn_stop",          "wireguard_start",
    "wireguard_stop",      "shadowsocks_start",     "shadowsocks_stop",
    "get_machine_id",      "get_user_name",         "get_device_name",
    "get_app_data_dir",    "get_os_version",        "get_settings",
    "set_settings",        "create_wireguard_config", "store_wireguard_config",
    "get_wireguard_configs", "clear_wireguard_configs", "close_app",
    "minimize_window",     "start_dragging",        "restart_app",
    "check_update",        "download_and_install_update", "get_autostart",
    "set_autostart",       "frontend_ready",        "show_dialog",
    "show_notification",   "open_external",         "get_asar_hash",
    "set_server_list",     "set_current_server",    "set_vpn_state",
    "set_language",        "get_tray_mode",         "set_tray_mode",
    "show_tray_window",    "hide_tray_window",      "is_tray_positioning_supported",
    "get_tray_info",       "check_frontend_update", "download_frontend_update",
    "rollback_frontend_update", "kill_switch_enable", "kill_switch_disable",
    "kill_switch_status",  "daemon_pid",            "get_daemon_mode",
    "set_daemon_mode",     "openvpn_start_from_file", "openvpn_status",
    "wireguard_status",    "shadowsocks_status",    "fcm_status",
    "fcm_get_token",       "fcm_re_register",       "get_vibrancy_mode",
    "set_vibrancy_mode",
};

// A command that runs as its own task: it takes its arguments in declared order and replies
// with its JSON value or its error text.
using AsyncCommand = std::function<asio::awaitable<Result<Json>>(webshell::AppHandle app, Args args)>;

const std::map<std::string_view, AsyncCommand>& async_commands() {
  static const std::map<std::string_view, AsyncCommand> commands = {
      {"get_app_data_dir",
       [](webshell::AppHandle app, Args) -> asio::awaitable<Result<Json>> { co_return Json(get_app_data_dir(app)); }},
      // The daemon link's commands.
      {"openvpn_start", openvpn_start},
      {"openvpn_start_from_file", openvpn_start_from_file},
      {"openvpn_stop", openvpn_stop},
      {"openvpn_status", openvpn_status},
      {"wireguard_start", wireguard_start},
      {"wireguard_stop", wireguard_stop},
      {"wireguard_status", wireguard_status},
      {"shadowsocks_start", shadowsocks_start},
      {"shadowsocks_stop", shadowsocks_stop},
      {"shadowsocks_status", shadowsocks_status},
      {"kill_switch_enable", kill_switch_enable},
      {"kill_switch_disable", kill_switch_disable},
      {"kill_switch_status", kill_switch_status},
      {"set_daemon_mode", set_daemon_mode},
      {"get_daemon_mode", get_daemon_mode},
      {"daemon_pid", daemon_pid},
      {"create_wireguard_config", create_wireguard_config},
      {"store_wireguard_config", store_wireguard_config},
      {"get_wireguard_configs", get_wireguard_configs},
      {"clear_wireguard_configs", clear_wireguard_configs},
      {"frontend_ready", frontend_ready},
  };
  return commands;
}

// The four window commands that run inside the dispatcher.
const std::map<std::string_view, std::function<void(const webshell::AppHandle&, const webshell::InvokeResponder&)>>&
window_commands() {
  static const std::map<std::string_view,
                        std::function<void(const webshell::AppHandle&, const webshell::InvokeResponder&)>>
      commands = {
          {"close_app", [](const auto& app, const auto& reply) { reply.resolve(close_app(app)); }},
          {"minimize_window", [](const auto& app, const auto& reply) { reply_status(reply, minimize_window(app)); }},
          {"start_dragging", [](const auto& app, const auto& reply) { reply_status(reply, start_dragging(app)); }},
          {"restart_app", [](const auto& app, const auto&) { restart_app(app); }},
      };
  return commands;
}

asio::awaitable<void> run_command(AsyncCommand command, webshell::Invocation call) {
  Args args(call.request.cmd, call.request.body);
  auto result = co_await command(call.app(), args);
  if (result) {
    call.responder.resolve(std::move(*result));
  } else {
    call.responder.reject(result.error().to_string());
  }
}

}  // namespace

std::span<const std::string_view> command_names() { return kCommandNames; }

bool is_command_built(std::string_view name) {
  return window_commands().contains(name) || async_commands().contains(name);
}

bool dispatch_command(webshell::Invocation call) {
  const std::string& name = call.request.cmd;
  if (std::find(kCommandNames.begin(), kCommandNames.end(), name) == kCommandNames.end()) return false;
  if (auto found = window_commands().find(name); found != window_commands().end()) {
    found->second(call.app(), call.responder);
    return true;
  }
  auto found = async_commands().find(name);
  if (found == async_commands().end()) return false;
  webshell::AppHandle app = call.app();
  async::spawn(app.runtime().executor(), run_command(found->second, std::move(call)), name);
  return true;
}

}  // namespace halvane::gui
