/*
 * Blocks outbound traffic on the three Windows Firewall profiles and opens it again for a short
 * list of named rules, by building netsh argument lists and reading netsh's answers. An apply
 * captures the current policies, blocks outbound, deletes the named rules, adds those that
 * kill_switch_rules derives from the config, and reads the firewall back to verify them. If
 * blocking, adding or verifying fails, the rules are deleted and the captured policies set again.
 * A later disable finds the rules by name alone and needs the caller to hand in the earlier
 * policies.
 */
#include "network/killswitch/windows_firewall.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "network/killswitch/identifiers.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLogTarget = "halvane_daemon::network::killswitch::windows";
// The order is shared with profile_of, which maps index 0 to domain, 1 to private and 2 to public.
// Reordering one without the other would restore a profile with another one's policy.
constexpr std::string_view kProfiles[] = {"domain", "private", "public"};
constexpr std::string_view kLoopback = "127.0.0.0/8,::1";
// Private, link-local, multicast and broadcast ranges, first IPv4, then IPv6. Adjacent literals
// join, so "fc00::/" and "7," form the single entry fc00::/7.
constexpr std::string_view kLanRanges =
    "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,224.0.0.0/4,255.255.255.255/32,fe80::/10,fc00::/"
    "7,"
    "ff00::/8";

// Deletion and verification find rules by these texts, so changing one leaves rules that were
// added under the old text out of reach.
constexpr std::string_view kAllowLoopback = "Allow Loopback";
constexpr std::string_view kAllowLan = "Allow LAN";
constexpr std::string_view kAllowServerTcp = "Allow VPN Server TCP";
constexpr std::string_view kAllowServerUdp = "Allow VPN Server UDP";
constexpr std::string_view kAllowTunnel = "Allow VPN Tunnel";
constexpr std::string_view kBlockWrongWay = "Block Wrong Way";
constexpr std::string_view kAllowDhcp = "Allow DHCP";
constexpr std::string_view kAllowDhcpv6 = "Allow DHCPv6";

std::string api_rule_suffix(std::size_t index) { return fmt::format("Allow API Domain {}", index); }

std::vector<std::string> delete_rule_args(std::string_view identifier, std::string_view suffix) {
  return {"advfirewall", "firewall", "delete", "rule", "name=" + rule_name(identifier, suffix)};
}

// "Some(10.0.0.1)" or "None".
std::string debug_form(const std::optional<asio::ip::address>& address) {
  return address ? fmt::format("Some({})", address->to_string()) : std::string("None");
}

WindowsProfilePolicy& profile_of(WindowsFirewallPolicyState& state, std::size_t index) {
  return index == 0 ? state.domain : index == 1 ? state.private_ : state.public_;
}
const WindowsProfilePolicy& profile_of(const WindowsFirewallPolicyState& state, std::size_t index) {
  return index == 0 ? state.domain : index == 1 ? state.private_ : state.public_;
}

Status require_rule(const Netsh& netsh, std::string_view identifier, std::string_view suffix) {
  auto exists = firewall_rule_exists(netsh, identifier, suffix);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(fmt::format("Required Windows firewall rule missing: {}", suffix));
  return {};
}

// Blocks outbound on every profile, keeping each profile's inbound policy.
Status block_outbound(const Netsh& netsh) {
  // All three policies are read before the first is set, so a failed query returns before this
  // function has changed anything.
  std::array<WindowsProfilePolicy, 3> current;
  for (std::size_t i = 0; i < 3; ++i) {
    auto policy = query_profile_policy(netsh, kProfiles[i]);
    if (!policy) return std::unexpected(policy.error());
    current[i] = std::move(*policy);
  }
  // netsh takes inbound and outbound as one pair, so the inbound value just read is written back:
  // AllowInbound,AllowOutbound becomes AllowInbound,BlockOutbound. A failure midway leaves earlier
  // profiles blocked until the caller rolls back.
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto set = set_profile_policy(netsh, kProfiles[i], current[i].inbound, "BlockOutbound"); !set)
      return set;
  }
  return {};
}

Status add_rules(const Netsh& netsh, std::string_view identifier, const KillSwitchConfig& config,
                 const std::vector<asio::ip::address>& api_ips) {
  for (const FirewallRule& rule : kill_switch_rules(config, api_ips)) {
    if (auto added = add_firewall_rule(netsh, identifier, rule); !added) return added;
    // kill_switch_rules makes this rule only when tunnel_addr is set, which makes the dereference
    // valid. The tunnel's allow rule comes just before it, so both are in place by now.
    if (rule.suffix == kBlockWrongWay) {
      log::info(kLogTarget, "Windows kill switch: tunnel traffic allowed from {}",
                config.tunnel_addr->to_string());
    }
  }
  return {};
}

// Mirrors the conditions in kill_switch_rules: a rule added there under some option must be
// required here under the same one, or its absence goes unnoticed. Rules are checked by name, not
// by address or port.
Status verify(const Netsh& netsh, std::string_view identifier, const KillSwitchConfig& config,
              std::size_t api_rule_count) {
  for (std::string_view profile : kProfiles) {
    auto policy = query_profile_policy(netsh, profile);
    if (!policy) return std::unexpected(policy.error());
    if (policy->outbound != "BlockOutbound") {
      return fail(fmt::format("Windows profile '{}' outbound policy is '{}', expected BlockOutbound", profile,
                              policy->outbound));
    }
  }
  for (std::string_view suffix : {kAllowLoopback, kAllowDhcp, kAllowDhcpv6}) {
    if (auto found = require_rule(netsh, identifier, suffix); !found) return found;
  }
  if (config.allow_lan) {
    if (auto found = require_rule(netsh, identifier, kAllowLan); !found) return found;
  }
  if (config.vpn_server) {
    switch (config.vpn_protocol) {
      case Protocol::Tcp:
        if (auto found = require_rule(netsh, identifier, kAllowServerTcp); !found) return found;
        break;
      case Protocol::Udp:
        if (auto found = require_rule(netsh, identifier, kAllowServerUdp); !found) return found;
        break;
      case Protocol::Both: {
        auto tcp = firewall_rule_exists(netsh, identifier, kAllowServerTcp);
        if (!tcp) return std::unexpected(tcp.error());
        auto udp = firewall_rule_exists(netsh, identifier, kAllowServerUdp);
        if (!udp) return std::unexpected(udp.error());
        if (!*tcp || !*udp) return fail("Required Windows firewall rules missing for Protocol::Both");
        break;
      }
    }
  }
  if (config.tunnel_addr) {
    for (std::string_view suffix : {kAllowTunnel, kBlockWrongWay}) {
      if (auto found = require_rule(netsh, identifier, suffix); !found) return found;
    }
  }
  // api_rule_count counts the rules made, not the addresses passed in. For 150 addresses it is
  // 100, as a lookup of "Allow API Domain 100" would fail.
  for (std::size_t i = 0; i < api_rule_count; ++i) {
    if (auto found = require_rule(netsh, identifier, api_rule_suffix(i)); !found) return found;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& kill_switch_rule_suffixes() {
  // Built once, on first use, and kept until the program ends, so the returned reference stays
  // valid. 8 fixed suffixes and 100 API ones make 108. A new kind of rule must be listed here too,
  // or no deletion reaches it.
  static const std::vector<std::string> suffixes = [] {
    std::vector<std::string> list = {std::string(kAllowLoopback),  std::string(kAllowLan),
                                     std::string(kAllowServerTcp), std::string(kAllowServerUdp),
                                     std::string(kAllowTunnel),    std::string(kBlockWrongWay),
                                     std::string(kAllowDhcp),      std::string(kAllowDhcpv6)};
    for (std::size_t i = 0; i < kMaxApiRules; ++i) list.push_back(api_rule_suffix(i));
    return list;
  }();
  return suffixes;
}

std::string rule_name(std::string_view identifier, std::string_view suffix) {
  return fmt::format("{} - {}", identifier, suffix);
}

std::string all_addresses_except(const asio::ip::address& tunnel_addr) {
  std::vector<std::string> ranges;
  if (tunnel_addr.is_v4()) {
    const std::uint32_t t = tunnel_addr.to_v4().to_uint();
    // At either end of the address space one range is empty and left out. Without the check, 0 - 1
    // would wrap to 0xFFFFFFFF and the range would take in the tunnel address itself.
    if (t != 0) ranges.push_back("0.0.0.0-" + asio::ip::address_v4(t - 1).to_string());
    if (t != 0xFFFFFFFFu) ranges.push_back(asio::ip::address_v4(t + 1).to_string() + "-255.255.255.255");
  } else {
    const asio::ip::address_v6::bytes_type t = tunnel_addr.to_v6().to_bytes();
    // Adds or subtracts one on the 16 big-endian bytes, from the last one up, until a byte needs
    // no carry or borrow. For fd00::ffff plus 1, both trailing 0xFF bytes turn to 0x00 and the
    // byte before them becomes 1, giving fd00::1:0.
    const auto step = [](asio::ip::address_v6::bytes_type bytes, int delta) {
      for (std::size_t i = bytes.size(); i-- > 0;) {
        const int value = bytes[i] + delta;
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        if (value >= 0 && value <= 0xFF) break;
      }
      return asio::ip::address_v6(bytes).to_string();
    };
    const bool is_zero = std::all_of(t.begin(), t.end(), [](unsigned char b) { return b == 0x00; });
    const bool is_ones = std::all_of(t.begin(), t.end(), [](unsigned char b) { return b == 0xFF; });
    if (!is_zero) ranges.push_back("::-" + step(t, -1));
    if (!is_ones) ranges.push_back(step(t, +1) + "-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  }
  std::string joined;
  for (const std::string& range : ranges) joined += (joined.empty() ? "" : ",") + range;
  return joined;
}

// Looks for each known "inbound,outbound" pair instead of a label. Stripping whitespace first lets
// a pair match even when the output breaks after the comma. Output without a known pair is an
// error, because a default could later be restored as if it had been the real policy.
Result<WindowsProfilePolicy> parse_profile_policy(std::string_view netsh_output) {
  std::string compact;
  for (char c : netsh_output) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') compact += c;
  }
  for (std::string_view inbound : kInboundPolicies) {
    for (std::string_view outbound : kOutboundPolicies) {
      if (compact.find(fmt::format("{},{}", inbound, outbound)) != std::string::npos) {
        return WindowsProfilePolicy{std::string(inbound), std::string(outbound)};
      }
    }
  }
  return fail("Failed to parse Windows Firewall profile policy from netsh output");
}

Status set_profile_policy(const Netsh& netsh, std::string_view profile, std::string_view inbound,
                          std::string_view outbound) {
  return netsh.run({"advfirewall", "set", fmt::format("{}profile", profile), "firewallpolicy",
                    fmt::format("{},{}", inbound, outbound)});
}

Result<WindowsProfilePolicy> query_profile_policy(const Netsh& netsh, std::string_view profile) {
  auto output = netsh.capture({"advfirewall", "show", fmt::format("{}profile", profile)});
  if (!output) return std::unexpected(output.error());
  return parse_profile_policy(*output);
}

Result<WindowsFirewallPolicyState> capture_firewall_policy(const Netsh& netsh) {
  WindowsFirewallPolicyState state;
  for (std::size_t i = 0; i < 3; ++i) {
    auto policy = query_profile_policy(netsh, kProfiles[i]);
    if (!policy) return std::unexpected(policy.error());
    profile_of(state, i) = std::move(*policy);
  }
  return state;
}

Status restore_firewall_policy(const Netsh& netsh, const WindowsFirewallPolicyState& policy) {
  for (std::size_t i = 0; i < 3; ++i) {
    const WindowsProfilePolicy& profile = profile_of(policy, i);
    if (auto set = set_profile_policy(netsh, kProfiles[i], profile.inbound, profile.outbound); !set)
      return set;
  }
  return {};
}

Status add_firewall_rule(const Netsh& netsh, std::string_view identifier, const FirewallRule& rule) {
  // netsh takes remoteport only with protocol tcp or udp, so a rule that has a port must name one
  // of them.
  std::vector<std::string> args = {"advfirewall",
                                   "firewall",
                                   "add",
                                   "rule",
                                   "name=" + rule_name(identifier, rule.suffix),
                                   "dir=" + rule.direction,
                                   "action=" + rule.action};
  if (rule.protocol) args.push_back("protocol=" + *rule.protocol);
  if (rule.remote_ips) args.push_back("remoteip=" + *rule.remote_ips);
  if (rule.remote_port) args.push_back("remoteport=" + *rule.remote_port);
  if (rule.local_ips) args.push_back("localip=" + *rule.local_ips);
  args.push_back("enable=yes");
  return netsh.run(args);
}

Result<bool> firewall_rule_exists(const Netsh& netsh, std::string_view identifier, std::string_view suffix) {
  auto output =
      netsh.look_up({"advfirewall", "firewall", "show", "rule", "name=" + rule_name(identifier, suffix)});
  if (!output) return std::unexpected(output.error());
  return output->has_value();
}

void delete_all_firewall_rules(const Netsh& netsh, std::string_view identifier) {
  // Walks the names that any config could have produced, so rules left by an earlier config with
  // other options go too.
  for (const std::string& suffix : kill_switch_rule_suffixes()) {
    if (auto deleted = netsh.run(delete_rule_args(identifier, suffix)); !deleted) {
      log::debug(kLogTarget, "netsh cleanup: failed to delete rule '{}': {}", rule_name(identifier, suffix),
                 deleted.error().description());
    }
  }
}

void cleanup_rules_sync(const Netsh& netsh, std::string_view identifier,
                        const std::optional<WindowsFirewallPolicyState>& policy) {
  // The identifier is used as given, so it must be the exact prefix the rules were added under. A
  // failed deletion does not keep the later ones or the policy restore from being tried.
  for (const std::string& suffix : kill_switch_rule_suffixes()) {
    (void)netsh.run_raw(delete_rule_args(identifier, suffix));
  }
  if (!policy) return;
  for (std::size_t i = 0; i < 3; ++i) {
    const WindowsProfilePolicy& profile = profile_of(*policy, i);
    (void)netsh.run_raw({"advfirewall", "set", fmt::format("{}profile", kProfiles[i]), "firewallpolicy",
                         fmt::format("{},{}", profile.inbound, profile.outbound)});
  }
}

std::vector<FirewallRule> kill_switch_rules(const KillSwitchConfig& config,
                                            const std::vector<asio::ip::address>& api_ips) {
  std::vector<FirewallRule> rules;
  rules.push_back({std::string(kAllowLoopback), "out", "allow", "any", std::string(kLoopback), {}, {}});
  // 67 and 547 are the server ports of DHCP and DHCPv6. With outbound blocked, these two rules
  // keep address leases obtainable and renewable.
  rules.push_back({std::string(kAllowDhcp), "out", "allow", "udp", {}, "67", {}});
  rules.push_back({std::string(kAllowDhcpv6), "out", "allow", "udp", {}, "547", {}});
  if (config.allow_lan)
    rules.push_back({std::string(kAllowLan), "out", "allow", "any", std::string(kLanRanges), {}, {}});
  if (config.vpn_server) {
    const std::string server = config.vpn_server->to_string();
    const std::string port = std::to_string(config.vpn_port);
    // Testing for the other protocol lets Both pass each check and produce two rules.
    if (config.vpn_protocol != Protocol::Udp) {
      rules.push_back({std::string(kAllowServerTcp), "out", "allow", "tcp", server, port, {}});
    }
    if (config.vpn_protocol != Protocol::Tcp) {
      rules.push_back({std::string(kAllowServerUdp), "out", "allow", "udp", server, port, {}});
    }
  }
  if (config.tunnel_addr) {
    // Matches on the local address: whatever is sent from the tunnel address may go to any
    // destination. vpn_interface plays no part in the rules.
    rules.push_back(
        {std::string(kAllowTunnel), "out", "allow", "any", {}, {}, config.tunnel_addr->to_string()});
    // In Windows Firewall a block rule wins over ordinary allow rules, so inbound Internet traffic
    // to a local address of this family other than the tunnel's is dropped even where another rule
    // would admit it.
    rules.push_back({std::string(kBlockWrongWay),
                     "in",
                     "block",
                     "any",
                     "Internet",
                     {},
                     all_addresses_except(*config.tunnel_addr)});
  }
  for (std::size_t i = 0; i < api_ips.size(); ++i) {
    // Reached only when there is a 101st address, so exactly 100 give no warning. A name past
    // index 99 would be outside the list that deletions walk.
    if (i == kMaxApiRules) {
      log::warn(kLogTarget, "Truncating API domain rules at {} (max {})", kMaxApiRules, kMaxApiRules);
      break;
    }
    rules.push_back({api_rule_suffix(i), "out", "allow", "tcp", api_ips[i].to_string(), "443", {}});
  }
  return rules;
}

Status apply_windows_kill_switch(const Netsh& netsh, std::string_view identifier,
                                 const KillSwitchConfig& config,
                                 const std::vector<asio::ip::address>& api_ips) {
  // Both names are checked before the first netsh command, so a bad one fails with the firewall
  // untouched.
  auto prefix = validated_rule_prefix(identifier);
  if (!prefix) return std::unexpected(prefix.error());
  if (config.vpn_interface) {
    if (auto valid = validate_interface_name(*config.vpn_interface); !valid) return valid;
  }
  log::info(kLogTarget, "Enabling Windows kill switch (vpn_server={}, tunnel_addr={}, allow_lan={})",
            debug_form(config.vpn_server), debug_form(config.tunnel_addr), config.allow_lan);
  // Taken before the first change, since a rollback restores it. When the kill switch is already
  // on, this is the blocked policy, and a rollback then keeps outbound blocked.
  auto rollback_policy = capture_firewall_policy(netsh);
  if (!rollback_policy) return std::unexpected(rollback_policy.error());

  Status applied = block_outbound(netsh);
  // Blocking comes first, so that outbound traffic without a matching rule is already stopped
  // while the rules are exchanged. Deleting before adding is needed because netsh adds a second
  // rule under an existing name instead of replacing it.
  if (applied) {
    delete_all_firewall_rules(netsh, *prefix);
    applied = add_rules(netsh, *prefix, config, api_ips);
  }
  if (applied) applied = verify(netsh, *prefix, config, std::min(api_ips.size(), kMaxApiRules));
  if (!applied) {
    log::error(kLogTarget, "Windows kill switch apply failed, rolling back profile/rules: {}",
               applied.error().description());
    // The rollback's own results are not returned; the caller gets the error that caused it.
    delete_all_firewall_rules(netsh, *prefix);
    (void)restore_firewall_policy(netsh, *rollback_policy);
    return applied;
  }
  log::info(kLogTarget, "Windows kill switch enabled successfully");
  return {};
}

Status disable_windows_kill_switch(const Netsh& netsh, std::string_view identifier,
                                   const std::optional<WindowsFirewallPolicyState>& saved_policy) {
  auto prefix = validated_rule_prefix(identifier);
  if (!prefix) return std::unexpected(prefix.error());
  log::info(kLogTarget, "Disabling Windows kill switch");
  delete_all_firewall_rules(netsh, *prefix);
  // Without a saved policy the profiles stay as they are, which after an apply means outbound
  // blocked with the named rules gone.
  if (saved_policy) {
    if (auto restored = restore_firewall_policy(netsh, *saved_policy); !restored) return restored;
  }
  log::info(kLogTarget, "Windows kill switch disabled successfully");
  return {};
}

}  // namespace halvane::daemon
