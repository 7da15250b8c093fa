#include "config/daemon_config.hpp"

namespace halvane::daemon {

DaemonConfig build_daemon_config(const Branding& branding) {
  DaemonConfig config;
  config.app_prefix = branding.brand_prefix;
  config.app_id = branding.app_id;
  config.app_name = branding.brand_name;
  config.api_domains = branding.api_domains;
  config.openvpn_executables = branding.openvpn_executables;
  config.app_name_incl_tld = branding.app_name_incl_tld;
  if (!branding.telemetry_url.empty()) config.telemetry_url = branding.telemetry_url;
  return config;
}

}  // namespace halvane::daemon
