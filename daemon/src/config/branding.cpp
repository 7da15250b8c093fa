/*
 * Completes a parsed branding with names derived from its prefix and brand name, and answers
 * questions about the result. derive_defaults() fills what the document left empty and then checks
 * the firewall names, apply_env_overrides() replaces single fields afterwards, and the kill-switch
 * getters rely on the section that derive_defaults() creates.
 */
#include "config/branding.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "known_folders/known_folders.hpp"
#include "config/branding_names.hpp"

namespace halvane::daemon {
namespace {

// Changes A to Z alone, whatever the locale; the bytes of non-ASCII characters pass through
// unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void fill(std::string& field, const std::string& value) {
  if (field.empty()) field = value;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !paths::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

void Branding::derive_defaults() {
  const std::string lower = ascii_lower(brand_prefix);
  const std::string upper = ascii_upper(brand_prefix);

  // Upper-cases the first letter of the lowered prefix: "vpn" gives "Vpn". This comes before
  // engine_name, which is built from it and becomes "VpnEngine".
  if (brand_display_name.empty() && !lower.empty()) brand_display_name = ascii_upper(lower.substr(0, 1)) + lower.substr(1);
  fill(app_id, "com." + lower + ".vpn-daemon");
  fill(app_name_incl_tld, brand_name + ".app");
  fill(engine_name, brand_display_name + "Engine");
  if (openvpn_executables.empty()) openvpn_executables = {lower + ".openvpn", lower + ".openvpn.exe"};
  fill(cli_executable, lower + "-cli");

  // A document without a kill-switch section gets an empty one here, so all its names are derived
  // and killswitch_branding() has something to return.
  if (!killswitch) killswitch.emplace();
  KillSwitchBranding& ks = *killswitch;
  fill(ks.prefix, upper);
  fill(ks.iptables_chain, upper + "_KILLSWITCH");
  fill(ks.nftables_table, lower);
  fill(ks.pf_anchor, "com." + lower + ".killswitch");
  fill(ks.pf_anchor_file, "/etc/pf.anchors/com." + lower + ".killswitch");
  fill(ks.wfp_rule_prefix, brand_name + " Kill Switch");
  fill(ks.state_dir_unix, "/var/run/" + lower);
  fill(ks.state_dir_windows, brand_name);

  // Checked after the fills, so derived names are covered as well as given ones. A warning changes
  // nothing: the name stays as it is.
  warn_invalid_branding_name(ks.iptables_chain, "iptables_chain");
  warn_invalid_nftables_name(ks.nftables_table);
  warn_invalid_branding_name(ks.pf_anchor, "pf_anchor");
  warn_invalid_branding_name(ks.wfp_rule_prefix, "wfp_rule_prefix");
  warn_misplaced_pf_anchor_file(ks.pf_anchor_file);
}

const KillSwitchBranding& Branding::killswitch_branding() const {
  if (!killswitch) {
    std::fputs("killswitch branding missing — call derive_defaults() first\n", stderr);
    std::abort();
  }
  return *killswitch;
}

// An unset variable or one that is not valid UTF-8 leaves its field alone. Names already derived
// from the old prefix or name are not derived again.
void apply_env_overrides(Branding& branding) {
  if (auto v = env_text("VPN_APP_PREFIX")) branding.brand_prefix = *v;
  if (auto v = env_text("VPN_APP_NAME")) branding.brand_name = *v;
  if (auto v = env_text("VPN_APP_ID")) branding.app_id = *v;
}

Branding load_branding() { return parse_branding(builtin_branding_document()); }

std::filesystem::path killswitch_state_path(const Branding& branding) {
  return known_folders::program_data() / branding.killswitch_branding().state_dir_windows /
         "killswitch.state";
}

}  // namespace halvane::daemon
