/*
 * Turns a tunnel configuration into a running adapter, takes it down again and reads its counters.
 * Set-up checks the name and parses peer keys, endpoints and addresses before it opens an adapter,
 * so such bad input leaves the system untouched; DNS comes last, since netsh needs an existing
 * interface to name. Removal goes the other way, DNS first and then the adapter. The adapter is
 * handled through wireguard_api and DNS through netsh processes. The slot's mutex keeps removal
 * and statistics reads apart.
 */
#include "vpn/wireguard/interface_setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "daemon/wireguard_api/interface.hpp"

namespace halvane::daemon {
namespace {

constexpr const char* kTarget = "halvane_daemon::vpn::wireguard";
constexpr std::size_t kMaxInterfaceName = 255;

// The netsh context of a family: "ip" for IPv4, "ipv6" for IPv6.
const char* netsh_context(bool v6) { return v6 ? "ipv6" : "ip"; }

// Failure has two levels that callers check separately: an error result means netsh could not be
// run, while a refusal by netsh itself shows as a nonzero exit_code. The arguments are logged
// before they are moved away.
Result<process::Output> run_netsh(std::vector<std::string> args) {
  log::debug(kTarget, "Running netsh {}", fmt::join(args, " "));
  return process::run({.program = "netsh", .args = std::move(args)});
}

// The captured standard error as text, without its trailing line ends.
std::string stderr_text(const process::Output& output) {
  // Console output need not be UTF-8, so invalid bytes are replaced before the text goes into
  // errors and log records.
  std::string text = json::replace_invalid_utf8(output.stderr_bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Sets the servers of one family: the first as the static server, the others
// after it in their order. Returns the failure of the first server's step.
Status set_family_dns(const std::string& name, const std::vector<asio::ip::address>& servers) {
  // The list must not be empty and must hold one family only, as the first server decides the
  // context for all. configure_dns ensures both.
  const bool v6 = servers.front().is_v6();
  const std::string primary = servers.front().to_string();
  // Setting a static server replaces the interface's list, so it has to come before the servers
  // that are added.
  auto set = run_netsh({"interface", netsh_context(v6), "set", "dns", "name=" + name, "static", primary});
  if (!set) return fail("Failed to run netsh", set.error());
  if (set->exit_code != 0) return fail("netsh set dns failed: " + stderr_text(*set));
  log::debug(kTarget, "Set primary DNS {} on interface {}", primary, name);
  for (std::size_t i = 1; i < servers.size(); ++i) {
    const std::string server = servers[i].to_string();
    // netsh counts from 1 and the first server holds index 1, so servers[1] is added with index=2
    // and servers[2] with index=3.
    auto add = run_netsh({"interface", netsh_context(v6), "add", "dns", "name=" + name, server,
                          "index=" + std::to_string(i + 1)});
    // If netsh cannot be run, the remaining servers are given up; a server that netsh refuses is
    // only logged and skipped, and the next one is still tried.
    if (!add) return fail("Failed to run netsh", add.error());
    if (add->exit_code != 0) {
      log::warn(kTarget, "netsh add dns {} failed: {}", server, stderr_text(*add));
      continue;
    }
    log::debug(kTarget, "Added DNS {} on interface {}", server, name);
  }
  return {};
}

// Splits the servers by family, because netsh sets each in its own context, and keeps their order
// within it. A failure in one family does not keep the other from being set.
void configure_dns(const std::string& name, const std::vector<asio::ip::address>& servers) {
  std::vector<asio::ip::address> v4;
  std::vector<asio::ip::address> v6;
  for (const auto& server : servers) (server.is_v4() ? v4 : v6).push_back(server);
  for (const auto* family : {&v4, &v6}) {
    if (family->empty()) continue;
    if (auto set = set_family_dns(name, *family); !set) {
      log::warn(kTarget, "Failed to configure DNS via netsh: {}", set.error().description());
    }
  }
}

// Parses the peers in order and then the tunnel address, and stops at the first bad value. It
// touches no adapter, so an error needs no clean-up.
Result<wireguard_api::InterfaceConfiguration> library_configuration(const std::string& name,
                                                                    const WireguardTunnelConfig& config) {
  wireguard_api::InterfaceConfiguration out;
  out.name = name;
  // Passed on as text, unlike the peer keys. A malformed private key therefore shows up only when
  // the adapter is configured.
  out.private_key = config.private_key;
  out.port = config.listen_port;
  out.mtu = config.mtu;
  for (const WireguardTunnelPeer& peer : config.peers) {
    wireguard_api::Peer entry;
    auto public_key = wireguard_api::parse_key(peer.public_key);
    if (!public_key) return fail("Invalid peer public key", public_key.error().text());
    entry.public_key = *public_key;
    if (peer.preshared_key) {
      auto preshared = wireguard_api::parse_key(*peer.preshared_key);
      if (!preshared) return fail("Invalid preshared key", preshared.error().text());
      entry.preshared_key = *preshared;
    }
    if (peer.endpoint) {
      entry.endpoint = wireguard_api::parse_socket_address(*peer.endpoint);
      if (!entry.endpoint) return fail(fmt::format("Invalid endpoint '{}'", *peer.endpoint));
    }
    for (const std::string& allowed : peer.allowed_ips) {
      auto mask = wireguard_api::parse_ip_addr_mask(allowed);
      if (!mask) return fail(fmt::format("Invalid allowed IP '{}'", allowed), mask.error());
      entry.allowed_ips.push_back(*mask);
    }
    // Zero means no keepalive in WireGuard, so it is left unset just like an absent value.
    if (peer.persistent_keepalive && *peer.persistent_keepalive != 0) {
      entry.persistent_keepalive_interval = peer.persistent_keepalive;
    }
    out.peers.push_back(std::move(entry));
  }
  auto address = wireguard_api::parse_ip_addr_mask(config.address);
  if (!address) return fail(fmt::format("Invalid tunnel address '{}'", config.address), address.error());
  out.addresses.push_back(*address);
  return out;
}

}  // namespace

bool is_valid_interface_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxInterfaceName) return false;
  // Compares explicit ASCII ranges because isalnum depends on the locale and is undefined for
  // negative char values. Quotes, ampersands, slashes and all non-ASCII bytes are refused.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '.';
  });
}

Result<wireguard_api::WGApi> setup_wireguard_interface(const std::string& name,
                                                       WireguardTunnelConfig config) {
  if (!is_valid_interface_name(name)) {
    return fail("Invalid interface name", "use letters, digits, spaces, '-', '_' or '.', at most " +
                                              std::to_string(kMaxInterfaceName) + " characters");
  }
  auto library_config = library_configuration(name, config);
  if (!library_config) return std::unexpected(library_config.error());

  std::vector<asio::ip::address> dns;
  for (const std::string& entry : config.dns) {
    // An entry that is no IP address is dropped without an error, and the tunnel comes up with the
    // remaining servers.
    if (auto server = wireguard_api::parse_ip_address(entry)) dns.push_back(*server);
  }

  auto api = wireguard_api::open_or_create_interface(name);
  if (!api) return fail("Failed to create interface", api.error().error);
  if (auto configured = wireguard_api::configure_interface_nt(*api, *library_config); !configured) {
    return fail("Failed to configure interface",
                configured.error().error);  // releasing `api` closes the adapter
  }
  if (!dns.empty()) configure_dns(name, dns);
  return std::move(*api);
}

Status remove_wireguard_interface(const InterfaceSlot& slot,
                                  const std::optional<std::string>& dns_reset_name) {
  // Must precede the close, because netsh can no longer find the interface afterwards. It runs
  // outside the lock, so a statistics read does not wait for the netsh processes.
  if (dns_reset_name) reset_interface_dns(*dns_reset_name);
  std::lock_guard lock(slot->mutex);
  // The slot is emptied before the close is tried. Even when closing fails, a later call finds it
  // empty and succeeds.
  std::optional<wireguard_api::WGApi> api = std::exchange(slot->api, std::nullopt);
  if (!api) return {};
  if (auto closed = wireguard_api::close_interface(*api); !closed) {
    return fail("Failed to remove interface", closed.error().error);
  }
  return {};
}

void reset_interface_dns(const std::string& name) {
  // Checked here as well, since the name goes into a command line whoever the caller is.
  if (!is_valid_interface_name(name)) {
    log::warn(kTarget, "Not resetting DNS of an interface with an invalid name");
    return;
  }
  // The families are reset independently. Only the IPv4 success is logged at info level, so a full
  // reset yields one such line.
  for (const bool v6 : {false, true}) {
    auto reset = run_netsh({"interface", netsh_context(v6), "set", "dns", "name=" + name, "dhcp"});
    if (!reset) {
      log::warn(kTarget, "Failed to run netsh for DNS restore on {}: {}", name, reset.error().to_string());
    } else if (reset->exit_code != 0) {
      log::warn(kTarget, "netsh restore DNS failed on {}: {}", name, stderr_text(*reset));
    } else if (!v6) {
      log::info(kTarget, "Restored DNS to DHCP on interface {}", name);
    } else {
      log::debug(kTarget, "Restored IPv6 DNS to DHCP on interface {}", name);
    }
  }
}

std::optional<WireguardStats> read_wireguard_stats(const InterfaceSlot& slot) {
  // Held during the read, so that a removal cannot close the interface in the middle of it.
  std::lock_guard lock(slot->mutex);
  if (!slot->api) return std::nullopt;
  auto host = wireguard_api::read_interface_host(*slot->api);
  if (!host) return std::nullopt;
  WireguardStats stats;
  for (const auto& [key, peer] : host->peers) {
    stats.rx_bytes += peer.rx_bytes;
    stats.tx_bytes += peer.tx_bytes;
    if (!peer.last_handshake) continue;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(peer.last_handshake->time_since_epoch()).count();
    // A time at the epoch stands for no handshake and must not be reported as one.
    if (seconds < 1) continue;
    stats.last_handshake = std::max(stats.last_handshake.value_or(0), static_cast<std::uint64_t>(seconds));
  }
  return stats;
}

}  // namespace halvane::daemon
