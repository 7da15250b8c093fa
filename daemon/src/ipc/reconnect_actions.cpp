/*
 * Each public function returns a callback that copies its weak handles and configuration slot into
 * a new coroutine per attempt. That coroutine reads the cached configuration, takes a restore
 * ticket from the engine's gate, starts the engine while holding the gate's turn, and returns
 * false at the first step that fails. Once the start stands, a shared template adds the server as
 * a probe endpoint and updates the kill switch. The OpenVPN path also waits on the engine's event
 * stream between the start and that last step, with the turn released meanwhile.
 */
#include "ipc/reconnect_actions.hpp"

#include <variant>

#include "base/log.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::vpn_service";

// After a successful restart: probe the server from now on and let it through
// the kill switch. A failed kill-switch update does not fail the reconnect.
template <class Engine, class TargetOf>
asio::awaitable<void> follow_new_server(std::weak_ptr<Engine> engine,
                                        std::weak_ptr<KillSwitchManager> weak_kill_switch,
                                        std::weak_ptr<ReconnectManager> weak_reconnect, TargetOf target_of,
                                        std::string_view update_warning) {
  // A kill switch that is gone or disabled ends the work here, so in that case no probe endpoint
  // is added either.
  const auto kill_switch = weak_kill_switch.lock();
  if (!kill_switch || !kill_switch->is_kill_switch_enabled()) co_return;
  // The target is passed on as a function, not a value: each call locks the engine again and reads
  // the server it has then, or gives nothing once the engine is gone.
  const auto current = [engine, target_of]() -> std::optional<VpnServerTarget> {
    const auto held = engine.lock();
    if (!held) return std::nullopt;
    return target_of(*held);
  };
  const auto target = current();
  if (!target) co_return;
  if (const auto reconnect = weak_reconnect.lock())
    reconnect->add_probe_endpoint(asio::ip::tcp::endpoint(target->server_ip, target->server_port));
  auto updating = kill_switch->update_kill_switch_server(current);
  const Status updated = co_await std::move(updating);
  if (!updated) log::warn(kTarget, "{}{}", update_warning, updated.error().description());
}

// The ticket an attempt restores the tunnel under; none once the user has
// stopped the tunnel since it last came up: a reconnect never brings back a
// stopped tunnel.
std::optional<StartGate::Ticket> restore_ticket(const StartGate& gate, std::string_view engine) {
  auto ticket = gate.restore_ticket();
  if (!ticket) log::info(kTarget, "{} reconnect skipped: the tunnel was stopped", engine);
  return ticket;
}

// The outcome of the OpenVPN that an attempt launched: up once it reports a
// completed initialization; an exit or an error (a refused password among
// them) before that fails the attempt. Only the events from the engine's start
// notice on are that child's. Waits until one of them comes; the reconnect
// manager's time-out ends the wait.
asio::awaitable<bool> openvpn_came_up(async::Broadcast<OpenVpnEvent>::Receiver events) {
  bool launched = false;
  for (;;) {
    // A receive error other than Closed skips to the next receive; only a closed channel fails the
    // attempt here.
    auto received = co_await events.recv();
    if (!received) {
      if (std::holds_alternative<async::Closed>(received.error())) co_return false;
      continue;
    }
    if (const auto* line = std::get_if<openvpn_event::Stdout>(&*received);
        line && line->line == kOpenVpnStartedNotice) {
      launched = true;
      continue;
    }
    // Drops what an earlier child left in the channel. With Exiting, the start notice, then
    // Connected, the first event is ignored and the result is true.
    if (!launched) continue;
    if (std::holds_alternative<openvpn_event::Connected>(*received)) co_return true;
    if (std::holds_alternative<openvpn_event::Exiting>(*received)) {
      log::warn(kTarget, "OpenVPN reconnect attempt failed: process exiting");
      co_return false;
    }
    if (const auto* error = std::get_if<openvpn_event::Error>(&*received)) {
      log::warn(kTarget, "OpenVPN reconnect attempt failed: {}", error->message);
      co_return false;
    }
  }
}

asio::awaitable<bool> reconnect_openvpn(std::weak_ptr<OpenVpnManager> weak_engine,
                                        std::weak_ptr<KillSwitchManager> kill_switch, OpenVpnConfigSlot slot,
                                        std::weak_ptr<ReconnectManager> reconnect) {
  // Read anew on each attempt, so a configuration written since the last attempt is the one used.
  // The engine is locked only after this wait.
  auto reading = slot->read();
  std::optional<OpenVpnStartConfig> config = co_await std::move(reading);
  if (!config) {
    log::warn(kTarget, "OpenVPN reconnect requested without cached config");
    co_return false;
  }
  auto engine = weak_engine.lock();
  if (!engine) co_return false;
  // Taken before waiting for the turn, so the ticket stands for the tunnel as it was when the
  // attempt began, and a stop during the wait can still be told apart.
  const std::optional<StartGate::Ticket> ticket = restore_ticket(engine->gate, "OpenVPN");
  if (!ticket) co_return false;
  // Subscribed before the start, so that none of the new child's lines is missed.
  auto events = engine->event_sender.subscribe();
  {
    // The block bounds the turn: it is given back before the wait for initialization, which has no
    // limit of its own and would otherwise hold up whoever needs the gate next.
    auto turn = co_await engine->gate.turn();
    auto starting = start_openvpn(engine, std::move(*config), *ticket);
    const Status started = co_await std::move(starting);
    if (!started) {
      log::warn(kTarget, "OpenVPN reconnect attempt failed: {}", started.error().description());
      co_return false;
    }
  }
  // The wait below needs only the receiver, so this coroutine does not keep the engine alive
  // during it.
  engine.reset();
  auto coming_up = openvpn_came_up(std::move(events));
  if (!co_await std::move(coming_up)) co_return false;
  engine = weak_engine.lock();
  if (!engine) co_return false;
  // The gate was free during the wait, so the ticket is checked again under a new turn. That turn
  // lasts until the coroutine returns, which covers the kill-switch update as well.
  auto turn = co_await engine->gate.turn();
  if (!engine->gate.stands(*ticket)) co_return false;
  engine.reset();
  auto following = follow_new_server(
      weak_engine, std::move(kill_switch), std::move(reconnect),
      [](const OpenVpnManager& held) { return openvpn_kill_switch_target(held); },
      "Failed to update kill switch after OpenVPN reconnect: ");
  co_await std::move(following);
  co_return true;
}

asio::awaitable<bool> reconnect_wireguard(std::weak_ptr<WireguardManager> weak_engine,
                                          std::weak_ptr<KillSwitchManager> kill_switch,
                                          WireguardConfigSlot slot,
                                          std::weak_ptr<ReconnectManager> reconnect) {
  auto reading = slot->read();
  std::optional<WireguardTunnelConfig> config = co_await std::move(reading);
  if (!config) {
    log::warn(kTarget, "WireGuard reconnect requested without cached config");
    co_return false;
  }
  const auto engine = weak_engine.lock();
  if (!engine) co_return false;
  const std::optional<StartGate::Ticket> ticket = restore_ticket(engine->gate(), "WireGuard");
  if (!ticket) co_return false;
  // One turn covers both the start and the kill-switch update, since a successful start_wireguard
  // already counts as the tunnel being up and there are no events to wait for.
  auto turn = co_await engine->gate().turn();
  auto starting = start_wireguard(engine, std::move(*config), *ticket);
  const Status started = co_await std::move(starting);
  if (!started) {
    log::warn(kTarget, "WireGuard reconnect attempt failed: {}", started.error().description());
    co_return false;
  }
  // The start suspends, so the ticket may have lapsed by now; the probe list and the kill switch
  // are then left as they were.
  if (!engine->gate().stands(*ticket)) co_return false;
  auto following = follow_new_server(
      weak_engine, std::move(kill_switch), std::move(reconnect),
      [](const WireguardManager& held) { return wireguard_kill_switch_target(held); },
      "Failed to update kill switch after WireGuard reconnect: ");
  co_await std::move(following);
  co_return true;
}

}  // namespace

ReconnectCallback openvpn_reconnect_callback(std::weak_ptr<OpenVpnManager> engine,
                                             std::weak_ptr<KillSwitchManager> kill_switch,
                                             OpenVpnConfigSlot slot,
                                             std::weak_ptr<ReconnectManager> reconnect) {
  // The lambda is not itself a coroutine: it passes copies as parameters, which live in the
  // coroutine's frame, so a running attempt does not depend on the callback object.
  return [engine, kill_switch, slot, reconnect] {
    return reconnect_openvpn(engine, kill_switch, slot, reconnect);
  };
}

ReconnectCallback wireguard_reconnect_callback(std::weak_ptr<WireguardManager> engine,
                                               std::weak_ptr<KillSwitchManager> kill_switch,
                                               WireguardConfigSlot slot,
                                               std::weak_ptr<ReconnectManager> reconnect) {
  // Captures by value and passes copies for the same reason as the OpenVPN callback.
  return [engine, kill_switch, slot, reconnect] {
    return reconnect_wireguard(engine, kill_switch, slot, reconnect);
  };
}

}  // namespace halvane::daemon
