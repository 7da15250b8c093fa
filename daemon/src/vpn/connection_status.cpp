#include "vpn/connection_status.hpp"

#include <fmt/core.h>

#include "base/quote.hpp"

namespace halvane::daemon {
namespace {

template <class T, class Write>
std::string optional_text(const std::optional<T>& value, Write write) {
  return value ? fmt::format("Some({})", write(*value)) : std::string("None");
}

struct StatusText {
  std::string operator()(const Disconnected&) const { return "Disconnected"; }
  std::string operator()(const Connecting&) const { return "Connecting"; }
  std::string operator()(const Connected& connected) const {
    const auto address = [](const auto& value) { return value.to_string(); };
    return fmt::format(
        "Connected {{ ipv4: {}, ipv6: {}, server: {} }}", optional_text(connected.ipv4, address),
        optional_text(connected.ipv6, address),
        optional_text(connected.server, [](const std::string& text) { return quote_text(text); }));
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
