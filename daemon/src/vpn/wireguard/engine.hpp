#pragma once
// The WireGuard engine: at most one tunnel up at a time, its connection status,
// the active interface and configuration, an event broadcast, and a statistics
// monitor that reads the adapter every 5 s on the engine's clock.
//
// Every field is its own shared cell, so that the monitor holds the fields it
// needs and never the engine. Releasing the last handle of an engine with a
// tunnel up removes the interface and resets its DNS.

#include <asio.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/broadcast.hpp"
#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/error.hpp"
#include "network/killswitch/target.hpp"
#include "vpn/connection_status.hpp"
#include "vpn/shared_cell.hpp"
#include "vpn/start_gate.hpp"
#include "vpn/wireguard/endpoints.hpp"
#include "vpn/wireguard/events.hpp"
#include "vpn/wireguard/interface_setup.hpp"
#include "vpn/wireguard/tunnel_config.hpp"

namespace halvane::daemon {

inline constexpr std::chrono::seconds kWireguardStatsPeriod{5};
inline constexpr std::uint16_t kDefaultWireguardPort = 51820;

// The error of a start whose ticket a stop withdrew.
inline constexpr std::string_view kWireguardStartCancelled = "WireGuard start cancelled by a stop";

// Where the engine runs: tasks on `executor`, adapter work on `blocking_pool`,
// the statistics period on `clock`. All three outlive the engine.
struct WireguardRuntime {
  asio::any_io_executor executor;
  asio::thread_pool* blocking_pool = nullptr;
  async::Clock* clock = nullptr;
};

class WireguardManager {
 public:
  // `events` is the engine's broadcast (capacity 128).
  WireguardManager(WireguardRuntime runtime, async::Broadcast<WireguardEvent> events);
  ~WireguardManager();
  WireguardManager(const WireguardManager&) = delete;
  WireguardManager& operator=(const WireguardManager&) = delete;

  async::Broadcast<WireguardEvent>::Receiver subscribe() const { return events_.subscribe(); }
  ConnectionStatus status() const { return status_.read(); }
  std::optional<std::string> active_interface() const { return active_interface_.read(); }
  std::optional<WireguardTunnelConfig> active_config() const { return active_config_.read(); }
  EndpointAddresses endpoint_addresses() const { return endpoint_addresses_.read(); }
  // Orders the starts and stops of the handlers and the reconnects.
  StartGate& gate() { return gate_; }

 private:
  friend asio::awaitable<Status> start_wireguard(std::shared_ptr<WireguardManager> manager,
                                                 WireguardTunnelConfig config, StartGate::Ticket ticket);
  friend asio::awaitable<void> stop_wireguard(std::shared_ptr<WireguardManager> manager);
  friend std::optional<VpnServerTarget> wireguard_kill_switch_target(const WireguardManager& manager);

  // Takes the monitor's handle out and aborts it.
  void abort_monitor();

  WireguardRuntime runtime_;
  SharedCell<ConnectionStatus> status_{Disconnected{}};
  SharedCell<std::optional<std::string>> active_interface_;
  SharedCell<std::optional<WireguardTunnelConfig>> active_config_;
  SharedCell<EndpointAddresses> endpoint_addresses_;
  async::Broadcast<WireguardEvent> events_;
  std::mutex stats_task_mutex_;
  std::optional<async::TaskHandle> stats_task_;
  InterfaceSlot interface_slot_;
  StartGate gate_;
};

// Stops an active tunnel, then sets up the adapter for `config` on the
// blocking pool. On success: Connected (first peer's endpoint as server, the
// tunnel address), InterfaceCreated, PeerAdded per peer, Connected, and a new
// statistics monitor. On failure the status is the error's description and
// the error is returned ("Task join error" when the set-up ended abnormally).
// The caller holds the engine's turn (`gate`). Once a stop has withdrawn
// `ticket` the start fails with kWireguardStartCancelled before its next
// change; an adapter whose set-up was under way is removed again (DNS reset
// first) before it returns, and nothing is reported up.
asio::awaitable<Status> start_wireguard(std::shared_ptr<WireguardManager> manager,
                                        WireguardTunnelConfig config, StartGate::Ticket ticket);

// Ends the monitor, removes the interface and resets its DNS, then sets
// Disconnected and broadcasts Disconnected, also when no tunnel was up.
// The caller holds the engine's turn.
asio::awaitable<void> stop_wireguard(std::shared_ptr<WireguardManager> manager);

// The server the kill switch must let through: the first IPv4 endpoint host
// (else the first IPv6 one) with that same peer's port (51820 when it has
// none), over UDP; none while disconnected or without an IP endpoint.
std::optional<VpnServerTarget> wireguard_kill_switch_target(const WireguardManager& manager);

}  // namespace halvane::daemon
