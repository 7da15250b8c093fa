#pragma once
// The control service's state, built once per daemon start, and the part of
// it that every call's handler shares.

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/async/broadcast.hpp"
#include "base/async/clock.hpp"
#include "base/error.hpp"
#include "config/branding.hpp"
#include "ipc/auth_token.hpp"
#include "ipc/caller_files.hpp"
#include "ipc/start_config_slot.hpp"
#include "network/cli_reconnect/cli_process.hpp"
#include "network/cli_reconnect/cli_reconnect_controller.hpp"
#include "network/killswitch/manager.hpp"
#include "network/reconnect/connectivity_probe.hpp"
#include "network/reconnect/reconnect_manager.hpp"
#include "vpn/openvpn/manager.hpp"
#include "vpn/openvpn/start_config.hpp"
#include "vpn/wireguard/engine.hpp"
#include "vpn/wireguard/tunnel_config.hpp"

namespace halvane::daemon {

// A request to stop the control server gracefully.
struct StopSignal {};
using StopChannel = async::Broadcast<StopSignal>;

// Capacity of each engine's event broadcast.
inline constexpr std::size_t kEngineEventCapacity = 128;

using OpenVpnConfigSlot = SharedStartConfigSlot<OpenVpnStartConfig>;
using WireguardConfigSlot = SharedStartConfigSlot<WireguardTunnelConfig>;

struct VpnService {
  AuthToken auth_token;
  std::shared_ptr<OpenVpnManager> openvpn;
  std::shared_ptr<WireguardManager> wireguard;
  std::shared_ptr<KillSwitchManager> kill_switch;
  std::shared_ptr<ReconnectManager> openvpn_reconnect;
  std::shared_ptr<ReconnectManager> wireguard_reconnect;
  OpenVpnConfigSlot openvpn_config;
  WireguardConfigSlot wireguard_config;
  std::shared_ptr<CliReconnectController> openvpn_cli_reconnect;
  std::shared_ptr<CliReconnectController> wireguard_cli_reconnect;
  std::shared_ptr<const Branding> branding;
  StopChannel shutdown_sender{1};                           // the service's stop channel; nothing sends on it
  std::shared_ptr<KillSwitchManager> shutdown_kill_switch;  // the same manager, for the server
  std::uint16_t port = 0;
  asio::thread_pool* blocking_pool = nullptr;  // the environment's
};

// Where the service runs and how it reaches the platform; tests replace the
// clock, the firewall, the probe and the command-line launcher.
struct ServiceEnvironment {
  asio::any_io_executor executor;  // the runtime's; without one no reconnect loop runs
  asio::thread_pool* blocking_pool = nullptr;  // required: firewall and adapter work
  async::Clock* clock = &async::system_clock();
  KillSwitchPlatform kill_switch_platform = {};
  ConnectivityProbe probe = tcp_connect_probe();
  CliLauncher cli_launcher = cli_process_launcher();
  ReconnectConfig reconnect = {};  // both managers' policy
};

// Removes a kill switch left in force by an earlier run (unless that run
// still goes on), builds the engines, the kill switch, the reconnect managers
// with their actions and loops, the command-line controllers and the empty
// start-configuration slots, and draws the auth token. The probe endpoints
// are resolved in a task of their own, so the server's start never waits for
// a resolver. Fails only when the secure random source does. The token file
// is written by the server once it listens.
Result<VpnService> create_vpn_service(std::uint16_t port, std::shared_ptr<const Branding> branding,
                                      ServiceEnvironment environment);

// What the handlers share, one object per server, reached by every call.
struct ServiceContext {
  std::shared_ptr<OpenVpnManager> openvpn;
  std::shared_ptr<WireguardManager> wireguard;
  std::shared_ptr<KillSwitchManager> kill_switch;
  std::shared_ptr<ReconnectManager> openvpn_reconnect;
  std::shared_ptr<ReconnectManager> wireguard_reconnect;
  OpenVpnConfigSlot openvpn_config;
  WireguardConfigSlot wireguard_config;
  std::shared_ptr<CliReconnectController> openvpn_cli_reconnect;
  std::shared_ptr<CliReconnectController> wireguard_cli_reconnect;
  std::shared_ptr<const Branding> branding;
  StopChannel shutdown_sender{1};
  async::Clock* clock;                   // what the handlers' waits run on
  async::Clock::Duration pong_interval;  // between two "system-pong" messages
  asio::thread_pool* blocking_pool = nullptr;  // where files that callers name are read
  CallerFileReader read_caller_files;          // reads them with the caller's rights
};

}  // namespace halvane::daemon
