#pragma once
// The Windows Firewall back-end: the only code that changes the firewall, all
// through `netsh advfirewall`. It holds no state; the firewall is the state.
// Every rule is named "<identifier> - <suffix>". All calls block.

#include <asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "network/killswitch/config.hpp"
#include "network/killswitch/firewall_policy.hpp"
#include "network/killswitch/netsh.hpp"

namespace halvane::daemon {

inline constexpr std::size_t kMaxApiRules = 100;

// The 108 rule suffixes in the order every deletion walks them.
const std::vector<std::string>& kill_switch_rule_suffixes();

// "<identifier> - <suffix>"
std::string rule_name(std::string_view identifier, std::string_view suffix);

// The local addresses of the inbound "Block Wrong Way" rule: every address of
// the tunnel address's family but the tunnel address, as at most two ranges.
std::string all_addresses_except(const asio::ip::address& tunnel_addr);

// The policy pair in `show <profile>profile` output, spaces and line ends ignored.
Result<WindowsProfilePolicy> parse_profile_policy(std::string_view netsh_output);

// One rule for `add_firewall_rule`; absent parts are left off the command line.
struct FirewallRule {
  std::string suffix;
  std::string direction;  // "in" or "out"
  std::string action;     // "allow" or "block"
  std::optional<std::string> protocol;
  std::optional<std::string> remote_ips;
  std::optional<std::string> remote_port;
  std::optional<std::string> local_ips;
};

// `profile` is "domain", "private" or "public".
Status set_profile_policy(const Netsh& netsh, std::string_view profile, std::string_view inbound,
                          std::string_view outbound);
Result<WindowsProfilePolicy> query_profile_policy(const Netsh& netsh, std::string_view profile);
Result<WindowsFirewallPolicyState> capture_firewall_policy(const Netsh& netsh);
// Sets the three profiles in order; the first failure stops.
Status restore_firewall_policy(const Netsh& netsh, const WindowsFirewallPolicyState& policy);

Status add_firewall_rule(const Netsh& netsh, std::string_view identifier, const FirewallRule& rule);
// False when netsh answers "No rules match".
Result<bool> firewall_rule_exists(const Netsh& netsh, std::string_view identifier, std::string_view suffix);
// Deletes all 108 named rules; logs failures and goes on.
void delete_all_firewall_rules(const Netsh& netsh, std::string_view identifier);
// Deletes all 108 named rules and restores `policy` when given, ignoring every
// outcome and logging nothing: for clean-ups that have nobody to report to.
void cleanup_rules_sync(const Netsh& netsh, std::string_view identifier,
                        const std::optional<WindowsFirewallPolicyState>& policy);

// The rules of `config`, in the order they are added.
std::vector<FirewallRule> kill_switch_rules(const KillSwitchConfig& config,
                                            const std::vector<asio::ip::address>& api_ips);

// Blocks outbound traffic on every profile (inbound policy kept), replaces the
// named rules with those of `config` and verifies the result. Any failure
// after the first change rolls back: rules deleted, captured policy restored.
Status apply_windows_kill_switch(const Netsh& netsh, std::string_view identifier,
                                 const KillSwitchConfig& config,
                                 const std::vector<asio::ip::address>& api_ips);
// Deletes the named rules and restores `saved_policy` when given.
Status disable_windows_kill_switch(const Netsh& netsh, std::string_view identifier,
                                   const std::optional<WindowsFirewallPolicyState>& saved_policy);

}  // namespace halvane::daemon
