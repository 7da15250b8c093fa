#pragma once
// The control service's state, built once per daemon start, and the part of
// it that every call's handler shares.
//
// The tunnel engines, the kill switch, the reconnect managers, the command-line
// reconnect controllers and the start-configuration slots join both records as
// those parts of the daemon are wired in.

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/async/broadcast.hpp"
#include "base/async/clock.hpp"
#include "base/error.hpp"
#include "config/branding.hpp"
#include "ipc/auth_token.hpp"

namespace halvane::daemon {

// A request to stop the control server gracefully.
struct StopSignal {};
using StopChannel = async::Broadcast<StopSignal>;

struct VpnService {
  AuthToken auth_token;
  std::shared_ptr<const Branding> branding;
  StopChannel shutdown_sender{1};  // the service's stop channel; nothing sends on it yet
  std::uint16_t port = 0;
};

// Draws the auth token and builds the state. Fails only when the secure
// random source does. The token file is written by the server once it listens.
Result<VpnService> create_vpn_service(std::uint16_t port, std::shared_ptr<const Branding> branding);

// What the handlers share, one object per server, reached by every call.
struct ServiceContext {
  std::shared_ptr<const Branding> branding;
  StopChannel shutdown_sender{1};
  async::Clock* clock;                   // what the handlers' waits run on
  async::Clock::Duration pong_interval;  // between two "system-pong" messages
};

}  // namespace halvane::daemon
