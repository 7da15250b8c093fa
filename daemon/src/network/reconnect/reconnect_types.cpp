/*
 * Turns reconnect triggers and states into the text that log lines carry, with one switch per enum
 * and no state of its own.
 */
#include "network/reconnect/reconnect_types.hpp"

#include <fmt/format.h>

namespace halvane::daemon {

std::string_view trigger_name(ReconnectTrigger trigger) {
  switch (trigger) {
    case ReconnectTrigger::ConnectionLost:
      return "ConnectionLost";
    case ReconnectTrigger::NetworkChanged:
      return "NetworkChanged";
    case ReconnectTrigger::HealthCheckFailed:
      return "HealthCheckFailed";
    case ReconnectTrigger::ConnectionTimeout:
      return "ConnectionTimeout";
    case ReconnectTrigger::ManualReconnect:
      return "ManualReconnect";
    case ReconnectTrigger::UserDisconnect:
      return "UserDisconnect";
    case ReconnectTrigger::Connected:
      return "Connected";
  }
  // Reached when the value matches no enumerator, such as one cast from 9; with no default label,
  // compilers that check enum switches can report a newly added trigger.
  return "ConnectionLost";
}

std::string state_text(const ReconnectState& state) {
  using Kind = ReconnectState::Kind;
  switch (state.kind) {
    case Kind::Idle:
      return "Idle";
    case Kind::Connected:
      return "Connected";
    case Kind::WaitingToReconnect:
      // Doubled braces are fmt's escape for one literal brace; the single pairs take the values.
      return fmt::format("WaitingToReconnect {{ attempt: {}, delay_secs: {} }}", state.attempt,
                         state.delay_secs);
    case Kind::Reconnecting:
      return fmt::format("Reconnecting {{ attempt: {} }}", state.attempt);
    case Kind::Failed:
      return "Failed";
    case Kind::UserDisconnected:
      return "UserDisconnected";
  }
  return "Idle";
}

}  // namespace halvane::daemon
