/*
 * Answers the page's message that it has loaded by working out the current VPN state and
 * announcing it. frontend_ready asks for the OpenVPN status and, unless that is connected, the
 * WireGuard status, and parse_vpn_state reduces each payload to one of three states. The result is
 * stored in AppState, sent to the page as events, and followed by a tray rebuild and, outside tray
 * mode, the main window. Failed queries are logged and count as no information, so the command
 * still replies with null.
 */
#include "commands/frontend_ready.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/quote.hpp"
#include "commands/openvpn.hpp"
#include "commands/wireguard_tunnel.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "grpc/client/start_streams.hpp"
#include "settings/settings_store.hpp"
#include "state/tray_rebuild.hpp"

namespace halvane::gui {
namespace {

constexpr std::string_view kLog = "halvanevpn_lib::commands::app";

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 text stays intact.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it. For "  up\n" the first kept index
// is 2 and the last is 3, so the length is 3 - 2 + 1 = 2. Text of nothing but spaces gives an
// empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The four words, tested in this order.
std::optional<ConnectionState> state_in_text(std::string_view text) {
  const std::string lower = lower_ascii(text);
  // Has to come before the test for "connected", because "disconnected" contains that word and
  // would otherwise be reported as connected.
  if (lower.find("disconnected") != std::string::npos) return ConnectionState::Disconnected;
  if (lower.find("connecting") != std::string::npos) return ConnectionState::Connecting;
  if (lower.find("reconnecting") != std::string::npos) return ConnectionState::Connecting;
  if (lower.find("connected") != std::string::npos) return ConnectionState::Connected;
  return std::nullopt;
}

// The names used in log lines. The page gets connection_state_text instead.
std::string_view state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Connecting:
      return "Connecting";
    case ConnectionState::Connected:
      return "Connected";
    case ConnectionState::Disconnected:
      break;
  }
  return "Disconnected";
}

std::string describe(const VpnStatusResult& result) {
  return fmt::format("VpnStatusResult {{ success: {}, payload: {} }}", result.success, quote_text(result.payload));
}

// The settings' "current_server" when it is a text, else "".
std::string connected_to(const webshell::AppHandle& app) {
  // A store that cannot be opened gives an empty name, not an error, so the page still hears about
  // the connection.
  auto store = open_settings_store(app);
  if (!store) return {};
  auto value = (*store)->get("current_server");
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::int64_t now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives -1, the same value that is sent when there is no connection.
  if (since_epoch.count() < 0) return -1;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

Json connection_info(std::int64_t connected_at, std::string connected_to, ConnectionState state) {
  Json info = Json::object();
  info["connected_at"] = connected_at;
  info["connected_to"] = std::move(connected_to);
  info["state"] = std::string(connection_state_text(state));
  return info;
}

}  // namespace

// Reads a state from a status payload that may be JSON or plain text; empty or unrecognized text
// means Disconnected. In an object, "running" false decides alone, otherwise the status word does,
// with "running" as the fallback. So {"running":true} gives Connecting,
// {"running":true,"status":"connected"} gives Connected, and
// {"running":false,"status":"connected"} gives Disconnected.
ConnectionState parse_vpn_state(std::string_view payload) {
  const std::string_view text = trim(payload);
  if (text.empty()) return ConnectionState::Disconnected;
  auto parsed = json::parse(text);
  if (!parsed) return state_in_text(text).value_or(ConnectionState::Disconnected);
  std::optional<bool> running;
  // Points into the parsed value, so it is valid only while that is alive.
  const json::Value* word = nullptr;
  if (parsed->is_object()) {
    if (auto found = parsed->find("running"); found != parsed->end() && found->is_boolean()) running = found->get<bool>();
    auto status = parsed->find("status");
    // "state" is consulted only when "status" is missing. A "status" that is not a string still
    // wins and leads to the fallback.
    if (status == parsed->end()) status = parsed->find("state");
    if (status != parsed->end()) word = &*status;
  }
  // True only when the optional holds false. When "running" is missing the comparison fails and
  // the word is examined.
  if (running == false) return ConnectionState::Disconnected;
  const ConnectionState fallback = running == true ? ConnectionState::Connecting : ConnectionState::Disconnected;
  if (word == nullptr || !word->is_string()) return fallback;
  return state_in_text(word->get_ref<const std::string&>()).value_or(fallback);
}

asio::awaitable<Result<Json>> frontend_ready(webshell::AppHandle app, Args) {
  (void)app.emit("frontend-ready", Json());
  AppState& state = app_state(app);
  (void)app.emit(kBackendConnectedEvent, Json(state.backend_connected() ? "1" : "0"));
  log::debug(kLog, "[frontend_ready] started");

  ConnectionState startup = ConnectionState::Disconnected;
  // An error, or an answer without success, leaves the state at Disconnected, so WireGuard is
  // asked next.
  if (auto openvpn = co_await query_openvpn_status(app); !openvpn) {
    log::debug(kLog, "[frontend_ready] openvpn_status error = {}", openvpn.error().to_string());
  } else {
    log::debug(kLog, "[frontend_ready] openvpn_status = {}", describe(*openvpn));
    if (openvpn->success) {
      startup = parse_vpn_state(openvpn->payload);
      log::debug(kLog, "[frontend_ready] openvpn parsed state = {}", state_name(startup));
    }
  }
  // A connected OpenVPN settles the matter and saves the second query.
  if (startup != ConnectionState::Connected) {
    if (auto wireguard = co_await query_wireguard_status(app); !wireguard) {
      log::debug(kLog, "[frontend_ready] wireguard_status error = {}", wireguard.error().to_string());
    } else {
      log::debug(kLog, "[frontend_ready] wireguard_status = {}", describe(*wireguard));
      if (wireguard->success) {
        const ConnectionState parsed = parse_vpn_state(wireguard->payload);
        log::debug(kLog, "[frontend_ready] wireguard parsed state = {}", state_name(parsed));
        // WireGuard can raise the state but not lower it: if OpenVPN is connecting and WireGuard
        // is disconnected, the result stays Connecting.
        if (parsed == ConnectionState::Connected ||
            (parsed == ConnectionState::Connecting && startup != ConnectionState::Connected))
          startup = parsed;
      }
    }
  }
  log::debug(kLog, "[frontend_ready] startup_state = {}", state_name(startup));

  // Stored before the event goes out, so whoever reacts to the event by reading AppState finds the
  // same state.
  state.set_connection_state(startup);
  (void)app.emit(kConnectionStateEvent, Json(std::string(connection_state_text(startup))));
  if (startup == ConnectionState::Disconnected) {
    log::debug(kLog, "[frontend_ready] emit SetConnectionInfo disconnected");
    (void)app.emit("SetConnectionInfo", connection_info(-1, "", startup));
  } else {
    const std::string server = connected_to(app);
    if (startup == ConnectionState::Connected) log::debug(kLog, "[frontend_ready] persisted current_server = {}", server);
    // This is the moment the page became ready, not the time the tunnel came up, so a page that
    // reloads gets a new value.
    const std::int64_t at = now_seconds();
    log::debug(kLog, "[frontend_ready] emit SetConnectionInfo {}connected_at={}, connected_to={}",
               startup == ConnectionState::Connecting ? "connecting " : "", at, server);
    (void)app.emit("SetConnectionInfo", connection_info(at, server, startup));
  }

  rebuild_tray(app);
  // In tray mode the main window is left as it is. A missing window or a failed show does not fail
  // the command.
  if (!state.is_tray_mode()) {
    if (auto main = app.get_window("main")) (void)main->show();
  }
  co_return Json();
}

}  // namespace halvane::gui
