#pragma once
// Checks of the names that reach a netsh command line.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::daemon {

inline constexpr std::size_t kMaxRulePrefixBytes = 64;
inline constexpr std::size_t kMaxInterfaceNameBytes = 16;

// The firewall identifier in front of every rule name: 1 to 64 bytes of ASCII
// letters, digits, spaces, "-", "." and "_". On failure logs ERROR and returns
// "Invalid WFP rule prefix: <reason>".
Result<std::string> validated_rule_prefix(std::string_view prefix);

// A tunnel interface name: 1 to 16 bytes of ASCII letters, digits, "+", "-" and "_".
Status validate_interface_name(std::string_view name);

}  // namespace halvane::daemon
