#pragma once
// What the OpenVPN engine broadcasts.

#include <string>
#include <string_view>
#include <variant>

namespace halvane::daemon {

namespace openvpn_event {
// An output line of the child, or one of the engine's own notices
// ("OpenVPN process started", "OpenVPN stopped").
struct Stdout {
  std::string line;
  bool operator==(const Stdout&) const = default;
};
// A line of the child's standard error.
struct Stderr {
  std::string line;
  bool operator==(const Stderr&) const = default;
};
// The tunnel is up.
struct Connected {
  bool operator==(const Connected&) const = default;
};
struct InitializationCompleted {
  bool with_errors = false;
  bool operator==(const InitializationCompleted&) const = default;
};
// The child announced that it is exiting, or ended without an error.
struct Exiting {
  bool operator==(const Exiting&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace openvpn_event

using OpenVpnEvent =
    std::variant<openvpn_event::Stdout, openvpn_event::Stderr, openvpn_event::Connected,
                 openvpn_event::InitializationCompleted, openvpn_event::Exiting, openvpn_event::Error>;

// The engine's notice of a launched child, broadcast as `Stdout` before any
// line of that child.
inline constexpr std::string_view kOpenVpnStartedNotice = "OpenVPN process started";

// Capacity of the engine's event broadcast.
inline constexpr std::size_t kOpenVpnEventCapacity = 128;

}  // namespace halvane::daemon
