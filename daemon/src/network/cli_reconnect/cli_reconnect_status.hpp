#pragma once
// The progress of the command-line reconnect phase, as the controller publishes it.

#include <cstdint>

namespace halvane::daemon {

struct CliReconnectStatus {
  enum class Code : std::uint32_t {
    Idle = 0,
    Cooldown = 1,  // attempt: the one about to be made
    Invoking = 2,  // attempt: the one being made
    Succeeded = 3,
    Exhausted = 4,
    Stopped = 5,
  };

  Code code = Code::Idle;
  std::uint32_t attempt = 0;  // 0 for the codes without an attempt

  static CliReconnectStatus idle() { return {Code::Idle}; }
  static CliReconnectStatus cooldown(std::uint32_t attempt) { return {Code::Cooldown, attempt}; }
  static CliReconnectStatus invoking(std::uint32_t attempt) { return {Code::Invoking, attempt}; }
  static CliReconnectStatus succeeded() { return {Code::Succeeded}; }
  static CliReconnectStatus exhausted() { return {Code::Exhausted}; }
  static CliReconnectStatus stopped() { return {Code::Stopped}; }

  bool operator==(const CliReconnectStatus&) const = default;
};

}  // namespace halvane::daemon
