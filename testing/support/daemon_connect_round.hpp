#pragma once
// One connect of the daemon alone, as the GUI benchmarks measure it beside the program's.

#include <optional>
#include <string>

#include "testing/support/control_client.hpp"

namespace halvane::testing {

// Sends WireguardStart with the encoded `request` on `client` and waits for "wireguard-connected";
// then stops the tunnel on `stopper`. The milliseconds from the request to that event; nullopt
// when the stream ended or answered with an error first.
std::optional<double> daemon_connect_round(ControlClient& client, ControlClient& stopper, const std::string& request,
                                           const CallOptions& options);

}  // namespace halvane::testing
