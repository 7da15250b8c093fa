#pragma once
// The text form of an engine's connection status that the status methods
// report: "Disconnected", "Connecting",
// "Connected { ipv4: Some(10.0.0.1), ipv6: None, server: Some(\"vpn\") }",
// "Error { message: \"...\" }", texts quoted and escaped.

#include <string>

#include "vpn/connection_status.hpp"

namespace halvane::daemon {

std::string connection_status_text(const ConnectionStatus& status);

}  // namespace halvane::daemon
