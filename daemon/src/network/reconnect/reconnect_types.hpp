#pragma once
// The reconnect policy, the triggers that start or stop reconnecting, and the
// states a reconnect manager moves through.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/async/clock.hpp"

namespace halvane::daemon {

// Copied into the manager when it is built; read-only afterwards. The defaults
// are the values the control service gives both managers.
struct ReconnectConfig {
  async::Clock::Duration initial_delay =
      std::chrono::seconds(2);  // first wait; the value every reset returns to
  async::Clock::Duration max_delay = std::chrono::seconds(60);
  async::Clock::Duration network_change_delay = std::chrono::seconds(2);  // pause after NetworkChanged
  async::Clock::Duration attempt_timeout = std::chrono::seconds(30);  // longest one reconnect call may take
  double backoff_multiplier = 2.0;
  std::uint32_t max_attempts = 5;  // 0: no limit
  bool enabled = true;
};

enum class ReconnectTrigger : std::uint8_t {
  ConnectionLost = 0,
  NetworkChanged = 1,
  HealthCheckFailed = 2,
  ConnectionTimeout = 3,
  ManualReconnect = 4,
  UserDisconnect = 5,
  Connected = 6,
};

// The variant name, as log lines write it.
std::string_view trigger_name(ReconnectTrigger trigger);

struct ReconnectState {
  enum class Kind : std::uint8_t {
    Idle = 0,
    Connected = 1,
    WaitingToReconnect = 2,  // attempt, delay_secs
    Reconnecting = 3,        // attempt
    Failed = 4,
    UserDisconnected = 5,
  };

  Kind kind = Kind::Idle;
  std::uint32_t attempt = 0;     // WaitingToReconnect and Reconnecting only
  std::uint64_t delay_secs = 0;  // WaitingToReconnect only: whole seconds of the wait

  static ReconnectState idle() { return {Kind::Idle}; }
  static ReconnectState connected() { return {Kind::Connected}; }
  static ReconnectState waiting(std::uint32_t attempt, std::uint64_t delay_secs) {
    return {Kind::WaitingToReconnect, attempt, delay_secs};
  }
  static ReconnectState reconnecting(std::uint32_t attempt) { return {Kind::Reconnecting, attempt}; }
  static ReconnectState failed() { return {Kind::Failed}; }
  static ReconnectState user_disconnected() { return {Kind::UserDisconnected}; }

  bool operator==(const ReconnectState&) const = default;
};

// The debug form of log lines: "Idle", "Reconnecting { attempt: 3 }",
// "WaitingToReconnect { attempt: 2, delay_secs: 4 }".
std::string state_text(const ReconnectState& state);

}  // namespace halvane::daemon
