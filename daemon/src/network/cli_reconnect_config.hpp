#pragma once
// Settings of the command-line reconnect phase of one engine: the product's
// command-line tool run after the reconnect manager has given up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvane::daemon {

struct CliReconnectConfig {
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> args{"connect"};
  std::chrono::seconds cooldown{30};
  std::chrono::seconds timeout{120};
  std::uint32_t max_retries = 3;
  bool enabled = false;

  bool operator==(const CliReconnectConfig&) const = default;
};

// No executable, the arguments "connect", cooldown 30 s, time-out 120 s, 3 retries, disabled.
inline CliReconnectConfig default_cli_reconnect_config() { return {}; }

}  // namespace halvane::daemon
