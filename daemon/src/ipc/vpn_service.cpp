/*
 * Builds the daemon's control service in one pass: old firewall state and leftover private copies
 * are cleared first, then the kill switch, both engines and their reconnect managers are created,
 * wired together by callbacks and set running. The addresses the managers probe are looked up in a
 * separate task on the blocking pool and handed over later through weak pointers, so neither
 * start-up nor release of the service waits for a name lookup. Without an executor the same
 * objects are built, but no lookup and no reconnect loop is started.
 */
#include "ipc/vpn_service.hpp"

#include <algorithm>

#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "ipc/reconnect_actions.hpp"
#include "vpn/openvpn/private_copy.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::vpn_service";

// The API domains' addresses in order of first appearance: an address literal
// as it is, any other domain as the resolver answers for port 443; a domain
// that does not resolve is skipped.
std::vector<asio::ip::address> probe_addresses(const std::vector<std::string>& domains,
                                               const HostResolver& resolver) {
  std::vector<asio::ip::address> addresses;
  const auto add = [&addresses](const asio::ip::address& address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
      addresses.push_back(address);
  };
  for (const std::string& domain : domains) {
    std::error_code ec;
    // The overload with an error code reports a text that is no address through `ec` instead of
    // throwing, since a host name is an ordinary case here.
    const auto literal = asio::ip::make_address(domain, ec);
    if (!ec) {
      add(literal);
      continue;
    }
    auto resolved = resolver(domain, ReconnectManager::kProbePort);
    if (!resolved) continue;
    for (const auto& address : *resolved) add(address);
  }
  return addresses;
}

// Resolves the probe endpoints on the blocking pool and hands them to both
// managers, OpenVPN first. Until then the managers probe nothing, which their
// offline gate reads as online.
asio::awaitable<void> resolve_probe_endpoints(asio::thread_pool& pool, std::vector<std::string> domains,
                                              HostResolver resolver, std::weak_ptr<ReconnectManager> openvpn,
                                              std::weak_ptr<ReconnectManager> wireguard) {
  // The job owns its copies of the domains and the resolver, because it runs on a pool thread and
  // must not depend on what the caller keeps alive.
  auto resolving = async::run_blocking(pool, [domains = std::move(domains), resolver = std::move(resolver)] {
    return probe_addresses(domains, resolver);
  });
  auto addresses = co_await std::move(resolving);
  // Without a result the managers keep having no endpoints, which they treat as being online, so
  // reconnects are not held back.
  if (!addresses) co_return;
  log::debug(kTarget, "Reconnect probe endpoints resolved: {} address(es)", addresses->size());
  // Each manager is locked only for the hand-over, so a lookup that takes long does not keep a
  // released manager alive; one that is gone is skipped.
  for (const auto& weak : {openvpn, wireguard}) {
    if (const auto manager = weak.lock()) manager->set_probe_endpoints(*addresses);
  }
}

// The loop holds the manager's core, not the manager: it ends once the
// manager is gone.
void start_reconnect_loop(const ServiceEnvironment& environment, ReconnectManager& manager,
                          std::string_view engine) {
  if (!environment.executor) {
    log::debug(kTarget,
               "{} reconnect loop not started during service start-up: no asynchronous runtime available",
               engine);
    return;
  }
  async::spawn(environment.executor, manager.run_reconnect_loop(), fmt::format("{} reconnect loop", engine));
}

}  // namespace

Result<VpnService> create_vpn_service(std::uint16_t port, std::shared_ptr<const Branding> branding,
                                      ServiceEnvironment environment) {
  // Both clean-ups come before this run's kill switch and engines exist, so they meet only what
  // was there before.
  cleanup_stale_kill_switch_state(*branding, environment.kill_switch_platform.netsh);
  remove_leftover_private_copies(private_copy_folder(*branding));
  auto kill_switch =
      KillSwitchManager::create(branding, *environment.blocking_pool, environment.kill_switch_platform);

  auto openvpn =
      new_openvpn_manager(branding, async::Broadcast<OpenVpnEvent>(kEngineEventCapacity), *environment.clock);
  auto wireguard = std::make_shared<WireguardManager>(
      WireguardRuntime{environment.executor, environment.blocking_pool, environment.clock},
      async::Broadcast<WireguardEvent>(kEngineEventCapacity));

  // Both managers get the same clock, probe and policy but are separate objects, so OpenVPN and
  // WireGuard keep reconnect states of their own.
  const ReconnectEnvironment reconnect_environment{.clock = environment.clock, .probe = environment.probe};
  auto openvpn_reconnect = new_reconnect_manager(environment.reconnect, reconnect_environment);
  auto wireguard_reconnect = new_reconnect_manager(environment.reconnect, reconnect_environment);
  if (environment.executor) {
    async::spawn(environment.executor,
                 resolve_probe_endpoints(*environment.blocking_pool, branding->api_domains,
                                         environment.kill_switch_platform.resolver, openvpn_reconnect,
                                         wireguard_reconnect),
                 "reconnect probe resolution");
  }

  // The slots start empty and are shared with the reconnect callbacks below: a reconnect requested
  // before a start has stored its configuration fails with a warning.
  auto openvpn_config = std::make_shared<StartConfigSlot<OpenVpnStartConfig>>();
  auto wireguard_config = std::make_shared<StartConfigSlot<WireguardTunnelConfig>>();

  const CliReconnectEnvironment cli_environment{
      .executor = environment.executor, .clock = environment.clock, .launcher = environment.cli_launcher};
  auto openvpn_cli = new_cli_reconnect_controller(default_cli_reconnect_config(), cli_environment);
  auto wireguard_cli = new_cli_reconnect_controller(default_cli_reconnect_config(), cli_environment);

  // The callback is set before the loop is started, so the loop cannot meet a manager that has no
  // action yet; the same order holds for WireGuard below.
  openvpn_reconnect->set_reconnect_callback(
      openvpn_reconnect_callback(openvpn, kill_switch, openvpn_config, openvpn_reconnect));
  start_reconnect_loop(environment, *openvpn_reconnect, "OpenVPN");
  wireguard_reconnect->set_reconnect_callback(
      wireguard_reconnect_callback(wireguard, kill_switch, wireguard_config, wireguard_reconnect));
  start_reconnect_loop(environment, *wireguard_reconnect, "WireGuard");

  auto token = generate_auth_token();
  if (!token) return std::unexpected(token.error());
  // Braced initializers are evaluated in the order written, so `kill_switch` is copied for its own
  // member before the later shutdown_kill_switch member moves from it. Swapping the two would
  // leave the first one null.
  return VpnService{
      .auth_token = *token,
      .openvpn = std::move(openvpn),
      .wireguard = std::move(wireguard),
      .kill_switch = kill_switch,
      .openvpn_reconnect = std::move(openvpn_reconnect),
      .wireguard_reconnect = std::move(wireguard_reconnect),
      .openvpn_config = std::move(openvpn_config),
      .wireguard_config = std::move(wireguard_config),
      .openvpn_cli_reconnect = std::move(openvpn_cli),
      .wireguard_cli_reconnect = std::move(wireguard_cli),
      .branding = std::move(branding),
      .shutdown_kill_switch = std::move(kill_switch),
      .port = port,
      .blocking_pool = environment.blocking_pool,
  };
}

}  // namespace halvane::daemon
