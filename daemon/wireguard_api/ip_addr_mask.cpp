/*
 * Parses the address forms of a WireGuard configuration strictly, without resolving names. IPv4 is
 * tried before IPv6, and the family found sets the limit and the default of the prefix. Masks and
 * socket addresses share the same host and number parsers, so both refuse trailing characters and
 * values out of range. Malformed text ends in an empty optional or an error, not in an exception.
 */
#include "daemon/wireguard_api/ip_addr_mask.hpp"

#include <fmt/format.h>

#include <charconv>

namespace halvane::wireguard_api {
namespace {

std::optional<asio::ip::address_v4> parse_v4(std::string_view text) {
  asio::ip::address_v4::bytes_type bytes{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view digits =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // The part test comes before the write to bytes, so a fifth part cannot overrun the array.
    // Three digits at most keep value under 1000, and a trailing dot is refused as an empty part.
    if (part == 4 || digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes[part++] = static_cast<unsigned char>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (part != 4) return std::nullopt;
  return asio::ip::address_v4(bytes);
}

// The colon test turns away text that cannot be IPv6, and the percent test refuses zones such as
// fe80::1%eth0.
std::optional<asio::ip::address_v6> parse_v6(std::string_view text) {
  if (text.find(':') == std::string_view::npos || text.find('%') != std::string_view::npos)
    return std::nullopt;
  asio::error_code error;
  const auto address = asio::ip::make_address_v6(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_plus) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  // At most one plus is dropped above, so "++8" still fails here, as does a plus where none is
  // allowed.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for T sets ec, as 300 does for a prefix. Comparing end refuses leftovers
  // such as the "/9" in "8/9".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string IpAddrMask::debug() const {
  return fmt::format("IpAddrMask {{ address: {}, cidr: {} }}", address.to_string(), cidr);
}

std::optional<asio::ip::address> parse_ip_address(std::string_view text) {
  if (auto v4 = parse_v4(text)) return asio::ip::address(*v4);
  if (auto v6 = parse_v6(text)) return asio::ip::address(*v6);
  return std::nullopt;
}

Result<IpAddrMask> parse_ip_addr_mask(std::string_view text) {
  constexpr const char* kError = "IP address/mask parse error";
  const std::size_t slash = text.find('/');
  // Without a slash, substr takes the whole text.
  const auto address = parse_ip_address(text.substr(0, slash));
  if (!address) return fail(kError);
  const std::uint8_t limit = address->is_v4() ? 32 : 128;
  if (slash == std::string_view::npos) return IpAddrMask{*address, limit};
  const auto cidr = parse_decimal<std::uint8_t>(text.substr(slash + 1), true);
  if (!cidr || *cidr > limit) return fail(kError);
  return IpAddrMask{*address, *cidr};
}

std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text) {
  std::optional<asio::ip::address> host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // When the bracket is the last character, substr gives an empty view, which also fails the
    // comparison. Past this test, close + 2 is at most the text's length.
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    if (auto v6 = parse_v6(text.substr(1, close - 1))) host = asio::ip::address(*v6);
    port_text = text.substr(close + 2);
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: "2001:db8::1"
    // leaves "2001", which is no dotted quad.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (auto v4 = parse_v4(text.substr(0, colon))) host = asio::ip::address(*v4);
    port_text = text.substr(colon + 1);
  }
  const auto port = parse_decimal<std::uint16_t>(port_text, false);
  if (!host || !port) return std::nullopt;
  return asio::ip::udp::endpoint(*host, *port);
}

}  // namespace halvane::wireguard_api
