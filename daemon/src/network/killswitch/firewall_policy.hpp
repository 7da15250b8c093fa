#pragma once
// The default inbound/outbound policy of the Windows Firewall profiles, as the
// kill switch captures it before blocking and restores it afterwards.

#include <string>
#include <string_view>

namespace halvane::daemon {

struct WindowsProfilePolicy {
  std::string inbound;   // "BlockInbound", "AllowInbound" or "NotConfigured"
  std::string outbound;  // "BlockOutbound", "AllowOutbound" or "NotConfigured"

  bool operator==(const WindowsProfilePolicy&) const = default;
};

struct WindowsFirewallPolicyState {
  WindowsProfilePolicy domain;
  WindowsProfilePolicy private_;  // the "private" profile
  WindowsProfilePolicy public_;   // the "public" profile

  bool operator==(const WindowsFirewallPolicyState&) const = default;
};

// The policy words, in the order in which netsh output is searched for them.
inline constexpr std::string_view kInboundPolicies[] = {"BlockInbound", "AllowInbound", "NotConfigured"};
inline constexpr std::string_view kOutboundPolicies[] = {"BlockOutbound", "AllowOutbound", "NotConfigured"};

inline bool is_known_inbound_policy(std::string_view word) {
  for (std::string_view known : kInboundPolicies) {
    if (word == known) return true;
  }
  return false;
}

inline bool is_known_outbound_policy(std::string_view word) {
  for (std::string_view known : kOutboundPolicies) {
    if (word == known) return true;
  }
  return false;
}

}  // namespace halvane::daemon
