#include "vpn/connection_status_text.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"

namespace halvane::daemon {
namespace {

template <class Address>
std::string optional_address(const std::optional<Address>& address) {
  return address ? fmt::format("Some({})", address->to_string()) : "None";
}

struct StatusText {
  std::string operator()(const Disconnected&) const { return "Disconnected"; }
  std::string operator()(const Connecting&) const { return "Connecting"; }
  std::string operator()(const Connected& connected) const {
    return fmt::format("Connected {{ ipv4: {}, ipv6: {}, server: {} }}", optional_address(connected.ipv4),
                       optional_address(connected.ipv6),
                       connected.server ? fmt::format("Some({})", quote_text(*connected.server)) : "None");
  }
  std::string operator()(const ConnectionError& error) const {
    return fmt::format("Error {{ message: {} }}", quote_text(error.message));
  }
};

}  // namespace

std::string connection_status_text(const ConnectionStatus& status) {
  return std::visit(StatusText{}, status);
}

}  // namespace halvane::daemon
