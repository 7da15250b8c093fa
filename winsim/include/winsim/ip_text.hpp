#pragma once
// IP addresses as text, for the state files. Free of the host's socket headers
// so that translation units with the Windows network records can use it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace winsim {

struct IpBytes {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  bool operator==(const IpBytes&) const = default;
};

// A dotted quad or an IPv6 text (no zone); nullopt otherwise.
std::optional<IpBytes> parse_ip(std::string_view text);
// The standard text form ("10.0.0.1", "2001:db8::1").
std::string format_ip(const IpBytes& ip);

}  // namespace winsim
