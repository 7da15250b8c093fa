// The peer text, apart from the Windows network headers of caller.cpp.

#include <fmt/format.h>

#include <asio/ip/address.hpp>
#include <charconv>

#include "ipc/caller.hpp"

namespace halvane::daemon {

Result<PeerEndpoint> parse_peer(std::string_view peer) {
  const auto unrecognised = [&] { return fail(fmt::format("Unrecognised peer address {}", peer)); };
  const bool v6 = peer.starts_with("ipv6:[");
  if (!v6 && !peer.starts_with("ipv4:")) return unrecognised();
  const std::string_view rest = peer.substr(v6 ? 6 : 5);
  // For "ipv6:[::1]:54321" the rest is "::1]:54321": the end is at 3 and the port text starts at
  // 5. The bracket is needed because the address has colons of its own.
  const size_t end = v6 ? rest.find("]:") : rest.rfind(':');
  if (end == std::string_view::npos) return unrecognised();
  const std::string_view port_text = rest.substr(end + (v6 ? 2 : 1));
  PeerEndpoint endpoint;
  const auto [port_end, port_error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), endpoint.port);
  // The 16-bit port makes 65536 an out-of-range error, and comparing the end pointer refuses
  // trailing text such as "80x".
  if (port_error != std::errc() || port_end != port_text.data() + port_text.size() || port_text.empty())
    return unrecognised();
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(rest.substr(0, end)), ec);
  // The family must match the prefix: "ipv4:::1:80" yields the valid address "::1" but is refused
  // as IPv6.
  if (ec || address.is_v6() != v6) return unrecognised();
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), endpoint.address.begin());
  } else if (address.to_v6().is_v4_mapped()) {
    // `v6` stays false here, so a mapped address compares equal to its plain IPv4 form.
    const auto bytes = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_bytes();
    std::copy(bytes.begin(), bytes.end(), endpoint.address.begin());
  } else {
    endpoint.v6 = true;
    endpoint.address = address.to_v6().to_bytes();
  }
  return endpoint;
}

}  // namespace halvane::daemon
