/*
 * Copies the branding into the daemon's settings and adds the control port from the environment. A
 * bad port value is logged and replaced by the default, so building the settings has no failure
 * result.
 */
#include "config/daemon_config.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/log.hpp"

namespace halvane::daemon {
namespace {

// HALVANE_GRPC_PORT moves the control server off its fixed port, so that tests
// and a second copy for development do not need 33820.
std::uint16_t grpc_port_from_environment() {
  const char* value = std::getenv("HALVANE_GRPC_PORT");
  if (value == nullptr) return kDefaultGrpcPort;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number from 1 to 65535: "80x" stops before the end, "70000" parses
  // but is out of range, and an empty value gives a parse error.
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    log::warn("halvane_daemon::config", "Ignoring HALVANE_GRPC_PORT={}: not a port number", text);
    return kDefaultGrpcPort;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

DaemonConfig build_daemon_config(const Branding& branding) {
  DaemonConfig config;
  config.app_prefix = branding.brand_prefix;
  config.app_id = branding.app_id;
  config.app_name = branding.brand_name;
  config.api_domains = branding.api_domains;
  config.openvpn_executables = branding.openvpn_executables;
  config.app_name_incl_tld = branding.app_name_incl_tld;
  // An empty URL leaves the optional without a value, so that "no telemetry" has one form only.
  if (!branding.telemetry_url.empty()) config.telemetry_url = branding.telemetry_url;
  config.grpc_port = grpc_port_from_environment();
  return config;
}

}  // namespace halvane::daemon
