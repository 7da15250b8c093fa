#pragma once
// The product identity: parsed once from the built-in branding document,
// completed with derived names and environment overrides, then shared
// read-only for the rest of the run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::daemon {

struct KillSwitchBranding {
  std::string prefix;
  std::string iptables_chain;
  std::string nftables_table;
  std::string pf_anchor;
  std::string pf_anchor_file;
  std::string wfp_rule_prefix;
  std::string state_dir_unix;
  std::string state_dir_windows;

  bool operator==(const KillSwitchBranding&) const = default;
};

struct Branding {
  std::string brand_prefix;
  std::string brand_name;
  std::string brand_display_name;
  std::string app_id;
  std::string app_name_incl_tld;
  std::string engine_name;
  std::vector<std::string> api_domains;
  std::string telemetry_url;
  std::vector<std::string> openvpn_executables;
  std::string cli_executable;
  std::optional<KillSwitchBranding> killswitch;

  // Fills every empty field that has a derivation rule, in place, then warns
  // about kill-switch names a firewall would refuse.
  void derive_defaults();
  // The kill-switch names; derive_defaults() must have run.
  const KillSwitchBranding& killswitch_branding() const;

  bool operator==(const Branding&) const = default;
};

// The document compiled into the daemon.
std::string_view builtin_branding_document();

// Parses a branding document; on any error logs it and returns the generic
// defaults. Runs derive_defaults() and apply_env_overrides() on both paths.
Branding parse_branding(std::string_view document);
// parse_branding() of the built-in document.
Branding load_branding();

// VPN_APP_PREFIX, VPN_APP_NAME and VPN_APP_ID replace single fields when set.
void apply_env_overrides(Branding& branding);

// Logs a WARN when `value` is not a usable firewall name.
void warn_invalid_branding_name(std::string_view value, std::string_view field);

// <program data>\<state_dir_windows>\killswitch.state
std::filesystem::path killswitch_state_path(const Branding& branding);

}  // namespace halvane::daemon
