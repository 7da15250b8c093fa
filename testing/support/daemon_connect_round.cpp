/*
 * Times one tunnel start through the daemon's control service, then stops the tunnel so that
 * another round can follow. The start stream stays open while the stop is sent, which is why a
 * second client carries it.
 */
#include "testing/support/daemon_connect_round.hpp"

#include <chrono>

#include "proto/codec.hpp"
#include "proto/messages.hpp"

namespace halvane::testing {

std::optional<double> daemon_connect_round(ControlClient& client, ControlClient& stopper, const std::string& request,
                                           const CallOptions& options) {
  const auto sent = std::chrono::steady_clock::now();
  ControlStream stream(client, "/pelorine.VPN/WireguardStart", {request}, options);
  for (;;) {
    auto bytes = stream.next();
    // On the early returns the stream's destructor cancels and finishes the call.
    if (!bytes) return std::nullopt;
    auto response = proto::decode<proto::Response>(*bytes);
    if (!response || response->error) return std::nullopt;
    if (response->command == "wireguard-connected") break;
  }
  // Taken before the stop call, so the teardown is not counted.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
  stopper.call("/pelorine.VPN/WireguardStop", {""}, options);
  stream.cancel();
  stream.finish();
  return ms;
}

}  // namespace halvane::testing
