/*
 * Turns the daemon's response streams into connection state, page events and command replies. A
 * start is read up to its outcome, and on success the same stream moves on to a background
 * listener registered under its engine. A stop reads its own stream and ends that listener. State
 * changes are stored in AppState before the page and the tray hear of them.
 */
#include "grpc/client/start_streams.hpp"

#include <algorithm>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "grpc/client/daemon_calls.hpp"
#include "state/tray_rebuild.hpp"

namespace halvane::gui {
namespace {
constexpr std::string_view kLog = "halvanevpn_lib::grpc::client";
}  // namespace

Json serialize_vpn_result(const VpnResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["message"] = result.message ? Json(*result.message) : Json();
  return out;
}

std::string_view connection_state_text(ConnectionState state) {
  switch (state) {
    case ConnectionState::Connecting:
      return "CONNECTING";
    case ConnectionState::Connected:
      return "CONNECTED";
    // Leaves the switch so that the final return also covers a value outside the enumerators.
    case ConnectionState::Disconnected:
      break;
  }
  return "DISCONNECTED";
}

void emit_connection_state(const webshell::AppHandle& app, ConnectionState state) {
  (void)app.emit(kConnectionStateEvent, Json(std::string(connection_state_text(state))));
  rebuild_tray(app);
}

void enter_connection_state(const webshell::AppHandle& app, ConnectionState state) {
  app_state(app).set_connection_state(state);
  emit_connection_state(app, state);
}

asio::awaitable<VpnResult> wait_for_connection(webshell::AppHandle app, VpnProtocol engine,
                                               std::unique_ptr<ResponseStream> stream,
                                               std::span<const std::string_view> success_names) {
  std::optional<std::string> failure;
  for (;;) {
    auto next = co_await stream->next();
    if (!next || !*next) {
      failure = "Stream ended without success";
      break;
    }
    const proto::Response& response = **next;
    // Checked before the names, so an error response fails the start even when its command is a
    // success name. Responses that are neither are skipped.
    if (response.error) {
      failure = response.message;
      break;
    }
    if (std::find(success_names.begin(), success_names.end(), response.command) != success_names.end()) break;
  }
  if (failure) {
    stream.reset();
    enter_connection_state(app, ConnectionState::Disconnected);
    co_return VpnResult{false, std::move(failure)};
  }
  // Set before the listener is spawned, so a vpn-reconnect-failed it reads afterwards moves the
  // state on to connecting and is not overwritten by connected.
  enter_connection_state(app, ConnectionState::Connected);
  auto listener = async::spawn(app.runtime().executor(), listen_vpn_stream(app, std::move(stream)), "vpn_stream");
  app_state(app).vpn_listeners.replace(engine, std::move(listener));
  co_return VpnResult{true, std::nullopt};
}

// Takes the handle and the stream by value, so the coroutine's frame owns them after
// wait_for_connection has returned.
asio::awaitable<void> listen_vpn_stream(webshell::AppHandle app, std::unique_ptr<ResponseStream> stream) {
  for (;;) {
    auto next = co_await stream->next();
    // The end of the stream only ends the listener; the connection state stays as it was.
    if (!next || !*next) break;
    const proto::Response& response = **next;
    log::debug(kLog, "[pong] VPN stream event: command={}", response.command);
    if (response.command != "vpn-reconnect-failed") continue;
    enter_connection_state(app, ConnectionState::Connecting);
    (void)app.emit(kReconnectFailedEvent, Json(response.payload));
  }
  log::debug(kLog, "[pong] VPN stream background listener ended");
}

asio::awaitable<VpnResult> wait_for_stop(webshell::AppHandle app, VpnProtocol engine,
                                         std::unique_ptr<ResponseStream> stream) {
  AppState& state = app_state(app);
  std::optional<proto::Response> answer;
  for (;;) {
    auto next = co_await stream->next();
    if (!next || !*next) break;
    // A response with neither flag is no answer yet, and reading goes on.
    if ((*next)->error || (*next)->success) {
      answer = std::move(**next);
      break;
    }
  }
  stream.reset();
  // Returns before anything is touched: after a refused stop the tunnel still counts as running
  // and keeps its listener.
  if (answer && answer->error) co_return VpnResult{false, answer->message};
  state.vpn_listeners.end(engine);
  state.set_connection_state(ConnectionState::Disconnected);
  // Without an answer the protocol is kept. It is set ahead of the emit, which rebuilds the tray,
  // so both values are in place by then; enter_connection_state would emit too early.
  if (answer) state.set_active_protocol(VpnProtocol::None);
  emit_connection_state(app, ConnectionState::Disconnected);
  co_return VpnResult{true, std::nullopt};
}

asio::awaitable<Result<Json>> stop_tunnel(webshell::AppHandle app, proto::Method method, VpnProtocol engine) {
  auto call = co_await call_daemon(app_state(app), method, proto::EmptyRequest{});
  if (!call) co_return std::unexpected(std::move(call.error()));
  // Two layers of failure: a missing client is passed on as an error above, while a failed call
  // becomes an ordinary reply with success false.
  if (!*call) co_return serialize_vpn_result(VpnResult{false, status_to_text(call->error())});
  co_return serialize_vpn_result(co_await wait_for_stop(app, engine, std::move(**call)));
}

}  // namespace halvane::gui
