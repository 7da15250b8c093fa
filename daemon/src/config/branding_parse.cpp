/*
 * Reads a branding document into a Branding, with brand_prefix and brand_name required and the
 * rest optional. The first read error ends the parse and travels up to parse_branding(), which
 * logs it and starts from generic defaults instead. Both paths then go through the same derivation
 * and overrides, so callers get a completed branding and never an error.
 */
#include <string>

#include "base/json.hpp"
#include "base/log.hpp"
#include "config/branding.hpp"
#include "config/branding_document.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::config::branding";

// An absent key becomes an empty string, which is the mark derive_defaults() looks for when it
// fills a field. A read error is passed on and leaves the field untouched.
Status read_text(const json::ObjectReader& object, std::string_view key, std::string& field) {
  auto value = object.get_optional<std::string>(key);
  if (!value) return std::unexpected(value.error());
  field = value->value_or("");
  return {};
}

Status read_list(const json::ObjectReader& object, std::string_view key, std::vector<std::string>& field) {
  auto value = object.get_optional<std::vector<std::string>>(key);
  if (!value) return std::unexpected(value.error());
  field = value->value_or(std::vector<std::string>{});
  return {};
}

Result<KillSwitchBranding> read_killswitch(const json::ObjectReader& object) {
  KillSwitchBranding ks;
  // Pairs each key with the address of its field, so one loop reads them all. A new name needs its
  // pair here, or a value given in the document would be ignored.
  for (auto [key, field] : {std::pair{"prefix", &ks.prefix}, {"iptables_chain", &ks.iptables_chain},
                            {"nftables_table", &ks.nftables_table}, {"pf_anchor", &ks.pf_anchor},
                            {"pf_anchor_file", &ks.pf_anchor_file}, {"wfp_rule_prefix", &ks.wfp_rule_prefix},
                            {"state_dir_unix", &ks.state_dir_unix}, {"state_dir_windows", &ks.state_dir_windows}}) {
    if (auto ok = read_text(object, key, *field); !ok) return std::unexpected(ok.error());
  }
  return ks;
}

Result<Branding> read_branding(std::string_view document) {
  auto object = json::read_object(document);
  if (!object) return std::unexpected(object.error());
  Branding b;
  // Required because the other names are derived from these two; a document without either one is
  // rejected as a whole.
  auto prefix = object->get<std::string>("brand_prefix");
  if (!prefix) return std::unexpected(prefix.error());
  b.brand_prefix = *prefix;
  auto name = object->get<std::string>("brand_name");
  if (!name) return std::unexpected(name.error());
  b.brand_name = *name;
  for (auto [key, field] : {std::pair{"brand_display_name", &b.brand_display_name}, {"app_id", &b.app_id},
                            {"app_name_incl_tld", &b.app_name_incl_tld}, {"engine_name", &b.engine_name},
                            {"telemetry_url", &b.telemetry_url}, {"cli_executable", &b.cli_executable}}) {
    if (auto ok = read_text(*object, key, *field); !ok) return std::unexpected(ok.error());
  }
  for (auto [key, field] :
       {std::pair{"api_domains", &b.api_domains}, {"openvpn_executables", &b.openvpn_executables}}) {
    if (auto ok = read_list(*object, key, *field); !ok) return std::unexpected(ok.error());
  }
  auto killswitch = object->get_optional<json::ObjectReader>("killswitch");
  if (!killswitch) return std::unexpected(killswitch.error());
  // The outer result tells whether reading failed, the inner optional whether the section is
  // there. An absent section stays unset until derive_defaults() creates it.
  if (*killswitch) {
    auto ks = read_killswitch(**killswitch);
    if (!ks) return std::unexpected(ks.error());
    b.killswitch = *ks;
  }
  return b;
}

// Sets just the two required fields and leaves the rest to derive_defaults(), which turns "vpn"
// into "com.vpn.vpn-daemon" for app_id and "VPN_KILLSWITCH" for the iptables chain.
Branding generic_defaults() {
  Branding b;
  b.brand_prefix = "vpn";
  b.brand_name = "VPN Daemon";
  return b;
}

}  // namespace

std::string_view builtin_branding_document() { return kBrandingDocument; }

Branding parse_branding(std::string_view document) {
  auto parsed = read_branding(document);
  Branding branding;
  if (parsed) {
    branding = std::move(*parsed);
  } else {
    log::error(kTarget, "Failed to parse embedded branding.json: {} — using generic defaults",
               parsed.error().to_string());
    // Replaces everything, so no part of a document that failed halfway is kept.
    branding = generic_defaults();
  }
  // Derivation comes first, so the overrides touch their own fields alone: VPN_APP_PREFIX=acme
  // changes brand_prefix, while the chain and table names keep the document's prefix. Swapping the
  // two calls would rename the firewall objects too.
  branding.derive_defaults();
  apply_env_overrides(branding);
  return branding;
}

}  // namespace halvane::daemon
