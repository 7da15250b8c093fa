/*
 * A plain value type whose defaults stand until build_daemon_config copies the branding over them.
 */
#pragma once
// Start-up settings of the daemon, derived from the branding.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/branding.hpp"

namespace halvane::daemon {

inline constexpr std::string_view kDaemonVersion = "2.0.15";
inline constexpr std::uint16_t kDefaultGrpcPort = 33820;

struct DaemonConfig {
  std::string app_prefix = "vpn";
  std::string app_id = "com.vpn.daemon";
  std::string app_name = "VPN Daemon";
  std::string version = std::string(kDaemonVersion);
  std::vector<std::string> api_domains;
  std::vector<std::string> openvpn_executables;
  std::optional<std::string> app_name_incl_tld;
  // No value when the branding's URL is empty.
  std::optional<std::string> telemetry_url;
  std::uint16_t grpc_port = kDefaultGrpcPort;
  bool debug_mode = false;
};

// Also reads HALVANE_GRPC_PORT, so the result depends on the environment at the time of the call
// as well as on the branding.
DaemonConfig build_daemon_config(const Branding& branding);

}  // namespace halvane::daemon
