#pragma once
// The OpenVPN engine: one OpenVPN child process run on behalf of the daemon,
// its output turned into events and a connection status, the "status.json"
// file kept in step with it, and the kill-switch target of its tunnel.

#include <asio.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/async/broadcast.hpp"
#include "base/async/clock.hpp"
#include "base/error.hpp"
#include "config/branding.hpp"
#include "network/killswitch/target.hpp"
#include "process/process_manager.hpp"
#include "vpn/connection_status.hpp"
#include "vpn/openvpn/config_file.hpp"
#include "vpn/openvpn/events.hpp"
#include "vpn/openvpn/slot.hpp"
#include "vpn/openvpn/start_config.hpp"
#include "vpn/start_gate.hpp"

namespace halvane::daemon {

// This machine's own addresses inside the tunnel, as the server pushed them.
struct TunnelAddresses {
  std::optional<asio::ip::address_v4> ipv4;
  std::optional<asio::ip::address_v6> ipv6;
  bool operator==(const TunnelAddresses&) const = default;
};

// The engine's shared state, one slot per field. The output readers and the
// exit watcher hold the engine itself and take one slot at a time.
struct OpenVpnManager {
  OpenVpnManager(std::shared_ptr<const Branding> branding, async::Broadcast<OpenVpnEvent> event_sender,
                 async::Clock& clock)
      : branding(std::move(branding)), event_sender(std::move(event_sender)), clock(clock) {}

  Slot<std::optional<ProcessManager>> process;
  Slot<ConnectionStatus> status{Disconnected{}};
  Slot<RemoteAddresses> remote_addresses;                    // kept after a stop
  Slot<std::optional<std::filesystem::path>> resource_path;  // kept after a stop
  Slot<std::optional<bool>> last_status_running;             // the running state "status.json" says
  Slot<std::optional<std::uint32_t>> pid;
  Slot<std::optional<std::uint16_t>> server_port;
  Slot<std::optional<Protocol>> protocol;
  Slot<TunnelAddresses> tunnel_addresses;
  StartGate gate;  // orders the starts and stops of the handlers and the reconnects

  const std::shared_ptr<const Branding> branding;
  const async::Broadcast<OpenVpnEvent> event_sender;  // receivers subscribe here
  async::Clock& clock;
};

// How long the engine pauses: after stopping an earlier instance before a
// start, after a stop, and at most for a terminated child to exit.
inline constexpr std::chrono::seconds kPauseAfterEarlierInstance{3};
inline constexpr std::chrono::milliseconds kPauseAfterStop{500};
inline constexpr std::chrono::seconds kExitWait{5};

// The error of a start whose ticket a stop withdrew.
inline constexpr std::string_view kOpenVpnStartCancelled = "OpenVPN start cancelled by a stop";

std::shared_ptr<OpenVpnManager> new_openvpn_manager(std::shared_ptr<const Branding> branding,
                                                    async::Broadcast<OpenVpnEvent> event_sender,
                                                    async::Clock& clock = async::system_clock());

// Starts OpenVPN with `config`, first stopping an instance of its own that
// still runs. The configuration's bytes are checked, and OpenVPN is given
// private copies of exactly those bytes and of the credentials, removed when
// the child exits. On success the child runs with both output readers and its
// exit watcher; "OpenVPN process started" has been broadcast.
// The caller holds the engine's turn (`gate`). Once a stop has withdrawn
// `ticket` the start fails with kOpenVpnStartCancelled before its next change:
// before stopping an earlier instance, and after the pause that follows it
// (which the stop cuts short), so nothing is launched.
asio::awaitable<Status> start_openvpn(std::shared_ptr<OpenVpnManager> manager, OpenVpnStartConfig config,
                                      StartGate::Ticket ticket);

// Ends the child and any OpenVPN process of the daemon's own in the process
// table (through taskkill), resets the slots, broadcasts "OpenVPN stopped".
// Fails only with "Failed to run taskkill". The caller holds the engine's turn.
asio::awaitable<Status> stop_openvpn(std::shared_ptr<OpenVpnManager> manager);

// What the kill switch must let through while OpenVPN is not disconnected:
// interface "tun0", the first configured server address (IPv4 first), the
// configured port and protocol, and, once connected, the tunnel's own address
// that the server pushed.
std::optional<VpnServerTarget> openvpn_kill_switch_target(const OpenVpnManager& manager);

// True while the engine has a child's process id.
bool openvpn_is_running(const OpenVpnManager& manager);

}  // namespace halvane::daemon
