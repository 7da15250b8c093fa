/*
 * Handles the WireGuard start, stop and status requests. A start is checked, saved and given a
 * ticket, then goes on in a spawned task that brings the tunnel up and afterwards forwards engine
 * events into the stream the client already holds. A stop withdraws the tickets given out so far
 * and takes the tunnel down in a task of its own. Both tasks take the engine's turn at the gate,
 * so tunnel changes never overlap, and the gate also decides whether the reconnect manager may
 * still hear of a tunnel. Status only reads.
 */
#include "ipc/wireguard_handlers.hpp"

#include <fmt/core.h>

#include <asio/this_coro.hpp>
#include <limits>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "crypto/saved_config.hpp"
#include "ipc/cli_mode.hpp"
#include "ipc/event_forwarding.hpp"
#include "vpn/resource_folder.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::wireguard";
// Shared by the start task and the two forwarders, which write to the same stream.
constexpr std::size_t kStartStreamCapacity = 16;
constexpr std::size_t kStopStreamCapacity = 2;
constexpr std::size_t kTextLimit = 256;
constexpr std::size_t kDnsLimit = 1024;
constexpr std::size_t kPathLimit = 4096;
constexpr std::size_t kPeerLimit = 100;
// The request carries port and keepalive in fields wider than 16 bits; both are held against this
// bound before they are narrowed.
constexpr std::uint32_t kMax16 = std::numeric_limits<std::uint16_t>::max();

ResponseStream refuse(std::string message) {
  return single_response_stream(make_error_response("wireguard-error", std::move(message)));
}

asio::awaitable<void> send_success(const ResponseSender& sender, std::string_view command) {
  log::debug(kTarget, "[gRPC -> frontend] sending: {} (success=true)", command);
  // The result is dropped on purpose: a client that has gone does not interrupt a start or stop
  // halfway. The event loop is where a closed stream is acted on.
  auto sending = sender.send(make_success_response(std::string(command), "{}"));
  (void)co_await std::move(sending);
}

// The response of one engine event, after its action on the reconnect manager.
// A tunnel's Connected counts for the reconnect manager only while no stop has
// come since the tunnel last came up.
proto::Response event_response(const WireguardEvent& event, ReconnectManager& reconnect, StartGate& gate) {
  // One overload for each kind of event: std::visit does not compile if a kind is left without
  // one, so a new event cannot go unanswered unnoticed.
  struct Visitor {
    ReconnectManager& reconnect;
    StartGate& gate;
    proto::Response operator()(const WireguardEvent::InterfaceCreated& created) const {
      return make_success_response("wireguard-interface", payload_text({{"interface", created.name}}));
    }
    proto::Response operator()(const WireguardEvent::PeerAdded& added) const {
      return make_success_response("wireguard-peer-added", payload_text({{"public_key", added.public_key}}));
    }
    proto::Response operator()(const WireguardEvent::Connected&) const {
      // A Connected event may still be queued when a stop comes. The gate then skips the notice,
      // so the manager does not take a stopped tunnel for a live one, but the client gets its
      // response either way.
      gate.if_up([&] { reconnect.notify_reconnect_connected(); });
      return make_success_response("wireguard-connected", "{}");
    }
    proto::Response operator()(const WireguardEvent::Disconnected&) const {
      reconnect.trigger_reconnect(ReconnectTrigger::ConnectionLost);
      return make_success_response("wireguard-disconnected", "{}");
    }
    proto::Response operator()(const WireguardEvent::HandshakeComplete& handshake) const {
      return make_success_response("wireguard-handshake", payload_text({{"peer", handshake.peer}}));
    }
    proto::Response operator()(const WireguardEvent::Stats& stats) const {
      json::SortedValue payload{{"rx_bytes", stats.rx_bytes}, {"tx_bytes", stats.tx_bytes}};
      // Before the first handshake the key is still written, with null, so the payload has the
      // same three keys in both cases.
      payload["last_handshake"] = stats.last_handshake ? json::SortedValue(*stats.last_handshake) : nullptr;
      return make_success_response("wireguard-stats", payload_text(payload));
    }
  };
  return std::visit(Visitor{reconnect, gate}, event.value);
}

// Pointers, receiver and sender are taken by value because the coroutine outlives the call that
// created it and must own what it uses.
asio::awaitable<void> forward_events(async::Broadcast<WireguardEvent>::Receiver events, ResponseSender sender,
                                     std::shared_ptr<ReconnectManager> reconnect,
                                     std::shared_ptr<WireguardManager> engine) {
  log::debug(kTarget, "[gRPC -> frontend] entering event stream loop");
  for (;;) {
    auto received = co_await events.recv();
    if (!received) {
      // Lagging means that events were overwritten before this receiver read them. They are lost,
      // but the receiver is still good, so the loop goes on; the remaining error is a closed
      // broadcast, which ends it.
      if (const auto* lagged = std::get_if<async::Lagged>(&received.error())) {
        log::warn(kTarget, "[gRPC -> frontend] event stream lagged, skipped {} events", lagged->missed);
        continue;
      }
      log::debug(kTarget, "[gRPC -> frontend] broadcast channel closed");
      co_return;
    }
    log::debug(kTarget, "[gRPC -> frontend] received WG event: {}", received->describe());
    // The reconnect manager is told while the response is built, before the send, so the event
    // that finds the client gone still has its effect on the manager.
    proto::Response response = event_response(*received, *reconnect, engine->gate());
    log::debug(kTarget, "[gRPC -> frontend] sending event: cmd={} success={}", response.command,
               response.success);
    auto sending = sender.send(std::move(response));
    const bool sent = co_await std::move(sending);
    if (!sent) {
      log::debug(kTarget, "[gRPC -> frontend] channel closed, stopping event stream");
      co_return;
    }
  }
}

TargetSource wireguard_target_source(const std::shared_ptr<WireguardManager>& engine) {
  // The weak pointer lets the kill switch hold on to this function without keeping the engine
  // alive. Once the engine is gone the function answers that there is no server.
  return [weak = std::weak_ptr(engine)]() -> std::optional<VpnServerTarget> {
    const auto held = weak.lock();
    if (!held) return std::nullopt;
    return wireguard_kill_switch_target(*held);
  };
}

// Under the engine's turn: start the engine, keep the configuration for
// reconnects, tell the reconnect manager, and point an enabled kill switch at
// the server, each only while no stop has withdrawn `ticket`. A start that a
// stop overtook leaves what it did to that stop, which takes the turn next.
asio::awaitable<Status> bring_up(WireguardTunnelConfig config, const ServiceContext& context,
                                 StartGate::Ticket ticket) {
  const Error cancelled{std::string(kWireguardStartCancelled)};
  StartGate& gate = context.wireguard->gate();
  // Held until this coroutine returns, so another start or a stop waits here through all the steps
  // below, including the kill switch update.
  auto turn = co_await gate.turn();
  // `config` is not moved from here, because the same value goes into the slot once the engine has
  // started.
  auto starting = start_wireguard(context.wireguard, config, ticket);
  const Status started = co_await std::move(starting);
  if (!started) co_return started;
  log::debug(kTarget, "[gRPC -> frontend] wireguard.start() returned Ok");
  // A stop may have come while the engine was starting. Without this check the configuration would
  // be kept for reconnects although the user has already asked for the tunnel to end.
  if (!gate.stands(ticket)) co_return std::unexpected(cancelled);
  auto storing = context.wireguard_config->write(std::move(config));
  co_await std::move(storing);
  const auto& reconnect = context.wireguard_reconnect;
  // Storing was another wait, so the ticket is tested again, this time together with the notice:
  // the manager hears of the tunnel only if the ticket still stands.
  if (!gate.mark_up(ticket, [&] { reconnect->notify_reconnect_connected(); }))
    co_return std::unexpected(cancelled);

  // Skipped when the kill switch is off or the engine has no server to name. A failed update is
  // only logged, since the tunnel itself is up and the start still counts as a success.
  if (context.kill_switch->is_kill_switch_enabled() && wireguard_kill_switch_target(*context.wireguard)) {
    auto updating =
        context.kill_switch->update_kill_switch_server(wireguard_target_source(context.wireguard));
    const Status updated = co_await std::move(updating);
    if (!updated)
      log::warn(kTarget, "Failed to update kill switch after WireGuard start: {}",
                updated.error().description());
  }
  co_return Status{};
}

// Used both for a failed engine start and for a start that a stop overtook, so the client sees the
// same command and tells them apart by the message.
asio::awaitable<void> send_start_error(const ResponseSender& sender, const Error& error) {
  log::debug(kTarget, "[gRPC -> frontend] wireguard.start() failed: {}", error.description());
  auto sending = sender.send(make_error_response("wireguard-error", error.description()));
  (void)co_await std::move(sending);
}

asio::awaitable<void> wireguard_start_task(WireguardTunnelConfig config,
                                           std::shared_ptr<const ServiceContext> context,
                                           StartGate::Ticket ticket, ResponseSender sender) {
  const auto& reconnect = context->wireguard_reconnect;
  // A stop that came first has the last word with the reconnect manager.
  if (!context->wireguard->gate().if_standing(ticket, [&] { reconnect->reset_reconnect(); })) {
    auto failing = send_start_error(sender, Error(std::string(kWireguardStartCancelled)));
    co_await std::move(failing);
    co_return;
  }
  // Sent before the engine is touched, so the client hears that the start was accepted even if
  // bringing the tunnel up takes long or fails.
  auto sending_status = send_success(sender, "wireguard-status");
  co_await std::move(sending_status);
  // Subscribing comes before the engine starts, because a receiver gets only what is published
  // after it exists. Events from the start-up wait in the broadcast, whose capacity is 128, and
  // reach the client after the two success messages below.
  auto events = context->wireguard->subscribe();

  auto bringing_up = bring_up(std::move(config), *context, ticket);
  const Status up = co_await std::move(bringing_up);
  // Returning here drops the event receiver unread, so events from a failed start are not
  // forwarded; the error is the start task's last message.
  if (!up) {
    auto failing = send_start_error(sender, up.error());
    co_await std::move(failing);
    co_return;
  }
  auto sending_started = send_success(sender, "wireguard-started");
  co_await std::move(sending_started);
  // Sent on the strength of the finished start. A Connected event queued by the engine produces
  // the same command again, so a client can receive it twice.
  auto sending_connected = send_success(sender, "wireguard-connected");
  co_await std::move(sending_connected);
  auto forwarding = forward_events(std::move(events), std::move(sender), reconnect, context->wireguard);
  co_await std::move(forwarding);
}

// Under the engine's turn, after every start that the stop overtook has let
// it go: remove the tunnel, then take the server out of an enabled kill switch.
asio::awaitable<void> take_down(const ServiceContext& context) {
  auto turn = co_await context.wireguard->gate().turn();
  log::debug(kTarget, "[gRPC -> frontend] calling wireguard.stop()");
  auto stopping = stop_wireguard(context.wireguard);
  co_await std::move(stopping);
  log::debug(kTarget, "[gRPC -> frontend] wireguard.stop() returned Ok");
  // Comes after the tunnel is gone, while the turn is still held, so a waiting start cannot set
  // its server first and then have it cleared. A failure is logged and the stop still reports
  // success.
  if (context.kill_switch->is_kill_switch_enabled()) {
    auto clearing = context.kill_switch->clear_kill_switch_server();
    const Status cleared = co_await std::move(clearing);
    if (!cleared)
      log::warn(kTarget, "Failed to update kill switch after WireGuard stop: {}",
                cleared.error().description());
  }
}

asio::awaitable<void> wireguard_stop_task(std::shared_ptr<const ServiceContext> context,
                                          ResponseSender sender) {
  // take_down receives a reference, which stays valid because this coroutine's own shared pointer
  // lives until it returns.
  auto taking_down = take_down(*context);
  co_await std::move(taking_down);
  auto sending_stop = send_success(sender, "wireguard-stop");
  co_await std::move(sending_stop);
}

}  // namespace

// Returns the first limit broken, or nothing if the request passes. The order decides which
// message the client sees: the tunnel's own texts, the number of peers, the peers' texts, the
// port, then the keepalives.
std::optional<std::string> wireguard_request_limit_error(const proto::WireguardStartRequest& request) {
  if (auto error = field_limit_error({{"interface_name", request.interface_name, kTextLimit},
                                      {"private_key", request.private_key, kTextLimit},
                                      {"address", request.address, kTextLimit},
                                      {"dns", request.dns, kDnsLimit},
                                      {"resource_path", request.resource_path, kPathLimit}}))
    return error;
  // Checked before the peers are walked, so the loops below handle at most 100 of them.
  if (request.peers.size() > kPeerLimit) return "Too many peers (max 100)";
  for (const proto::WireguardPeer& peer : request.peers) {
    // The limit itself is allowed: 256 bytes pass and 257 are refused.
    if (peer.public_key.size() > kTextLimit) return "Peer public_key too long (max 256 chars)";
    if (peer.endpoint.size() > kTextLimit) return "Peer endpoint too long (max 256 chars)";
    for (const std::string& allowed : peer.allowed_ips) {
      if (allowed.size() > kTextLimit) return "Peer allowed_ip too long (max 256 chars)";
    }
  }
  if (request.listen_port > kMax16) return "listen_port out of range (max 65535)";
  // A separate pass keeps the order of the messages: if the first peer has a keepalive of 70000
  // and the second a key that is too long, the key is reported.
  for (const proto::WireguardPeer& peer : request.peers) {
    if (peer.persistent_keepalive > kMax16) return "Peer persistent_keepalive out of range (max 65535)";
  }
  return std::nullopt;
}

// Expects a request that has passed the limit check. The casts to 16 bits would otherwise wrap
// without notice: a port of 70000 would become 4464.
WireguardTunnelConfig wireguard_tunnel_config(const proto::WireguardStartRequest& request,
                                              std::filesystem::path resource_path) {
  // The request has no separate mark for a missing text, so an empty one is taken as not given;
  // for mtu and keepalive, zero plays that part.
  const auto present = [](const std::string& text) -> std::optional<std::string> {
    if (text.empty()) return std::nullopt;
    return text;
  };
  WireguardTunnelConfig config{
      .interface_name = present(request.interface_name),
      .private_key = request.private_key,
      .address = request.address,
      .listen_port = static_cast<std::uint16_t>(request.listen_port),
      .mtu = request.mtu == 0 ? std::nullopt : std::optional(request.mtu),
      .resource_path = std::move(resource_path),
  };
  if (!request.dns.empty()) {
    for (std::string& entry : split_trimmed(request.dns, ',')) {
      if (!entry.empty()) config.dns.push_back(std::move(entry));
    }
  }
  for (const proto::WireguardPeer& peer : request.peers) {
    config.peers.push_back({
        .public_key = peer.public_key,
        .preshared_key = present(peer.preshared_key),
        .endpoint = present(peer.endpoint),
        .allowed_ips = peer.allowed_ips,
        .persistent_keepalive = peer.persistent_keepalive == 0
                                    ? std::nullopt
                                    : std::optional(static_cast<std::uint16_t>(peer.persistent_keepalive)),
    });
  }
  return config;
}

asio::awaitable<ResponseStream> wireguard_start(std::shared_ptr<const ServiceContext> context,
                                                proto::WireguardStartRequest request) {
  // The limits, the cli_mode limits and the folder are settled before anything is saved or reset,
  // so a request refused by them leaves an earlier start's state as it was.
  if (auto error = wireguard_request_limit_error(request)) co_return refuse(std::move(*error));
  log::info(kTarget, "WireGuard start request: interface={}", request.interface_name);
  if (request.cli_mode) {
    if (auto error = cli_mode_limit_error(*request.cli_mode)) co_return refuse(std::move(*error));
  }
  auto folder = resolve_resource_folder(request.resource_path, *context->branding);
  if (!folder) co_return refuse(folder.error().description());

  WireguardTunnelConfig config = wireguard_tunnel_config(request, std::move(*folder));
  // Saving is a convenience and not a condition: if it fails, the start goes on with the
  // configuration held in memory.
  if (const Status saved = save_encrypted_config(config.resource_path, kWireguardConfigFile, config); saved) {
    log::debug(kTarget, "Saved encrypted WireGuard config to {}",
               (config.resource_path / kWireguardConfigFile).string());
  } else {
    log::warn(kTarget, "Failed to save WireGuard config: {}", saved.error().description());
  }

  const auto& cli = context->wireguard_cli_reconnect;
  // Reset even when the request has no cli_mode, so a watcher set up by an earlier start does not
  // stay active for this one.
  cli->reset_cli_watcher();
  if (request.cli_mode && request.cli_mode->enabled) {
    auto built = build_cli_reconnect_config(*request.cli_mode, *context->branding,
                                            cli_tool_folders(*context->branding));
    // The configuration is saved and the watcher reset by now, but no ticket has been drawn and no
    // task spawned, so the refusal does not touch a running tunnel.
    if (!built) co_return refuse("cli_mode.executable invalid: " + built.error());
    // The watcher gets its settings before it is started, so it does not begin with those of an
    // earlier start.
    cli->set_cli_reconnect_config(std::move(*built));
    cli->start_cli_watcher(context->wireguard_reconnect);
  }

  auto [sender, stream] = ResponseChannel::bounded(kStartStreamCapacity);
  const auto executor = co_await asio::this_coro::executor;
  spawn_reconnect_event_forwarder(executor, sender, context->wireguard_reconnect, kWireguardProtocolWord);
  spawn_cli_event_forwarder(executor, sender, cli, kWireguardProtocolWord);
  // Drawn here and not inside the task: a stop that arrives after this call has returned, but
  // before the task first runs, then still withdraws this start.
  const StartGate::Ticket ticket = context->wireguard->gate().ticket();
  // The forwarders above were given copies of the sender; the task takes the last one by move, so
  // this function keeps no sender of its own.
  async::spawn(executor, wireguard_start_task(std::move(config), context, ticket, std::move(sender)),
               "wireguard start");
  co_return std::move(stream);
}

asio::awaitable<ResponseStream> wireguard_stop(std::shared_ptr<const ServiceContext> context) {
  log::info(kTarget, "WireGuard stop request");
  // Done in the call itself and not in the spawned task, so the watcher is already stopped when
  // the client gets its stream, however long the tunnel takes to come down.
  context->wireguard_cli_reconnect->stop_cli_watcher();
  context->wireguard_cli_reconnect->reset_cli_watcher();
  // Every start accepted before now ends before its next change, and the
  // reconnect manager hears of the stop before any of them could tell it of a tunnel.
  context->wireguard->gate().withdraw([&] { context->wireguard_reconnect->notify_user_disconnect(); });
  auto [sender, stream] = ResponseChannel::bounded(kStopStreamCapacity);
  // The task may have to wait for the turn of a start in progress, so it is spawned and the client
  // gets the stream at once; "wireguard-stop" arrives when the tunnel is gone.
  async::spawn(co_await asio::this_coro::executor, wireguard_stop_task(std::move(context), std::move(sender)),
               "wireguard stop");
  co_return std::move(stream);
}

// Takes no turn at the gate, so it answers while a start or stop is under way. For a failed tunnel
// the payload has "running" false and a status text beginning with "Error".
ResponseStream wireguard_status(const ServiceContext& context) {
  log::debug(kTarget, "WireGuard status request");
  const ConnectionStatus status = context.wireguard->status();
  const EndpointAddresses endpoints = context.wireguard->endpoint_addresses();
  const std::optional<std::string> interface = context.wireguard->active_interface();
  // Created as an array explicitly, so that an engine without endpoints is reported with [] and
  // not with null.
  json::SortedValue ipv4 = json::SortedValue::array();
  for (const auto& address : endpoints.ipv4) ipv4.push_back(address.to_string());
  json::SortedValue ipv6 = json::SortedValue::array();
  for (const auto& address : endpoints.ipv6) ipv6.push_back(address.to_string());
  // A tunnel counts as running while it is being set up or up; a failed one does not.
  const bool running =
      std::holds_alternative<Connecting>(status) || std::holds_alternative<Connected>(status);
  json::SortedValue payload{{"ipv4", std::move(ipv4)},
                            {"ipv6", std::move(ipv6)},
                            {"running", running},
                            {"status", connection_status_text(status)}};
  // The key is present in every answer, with null when no interface is active.
  payload["interface"] = interface ? json::SortedValue(*interface) : nullptr;
  return single_response_stream(make_success_response("wireguard-status", payload_text(payload)));
}

}  // namespace halvane::daemon
