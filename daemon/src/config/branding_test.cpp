/*
 * Pins how a branding document becomes names for the daemon: what the document gives, what is
 * derived from its prefix and name, and what environment variables replace afterwards. The tests
 * go in either through load_branding, which takes the built-in document and the overrides, or
 * through parse_branding with a literal document. They then compare the fields, the kill switch
 * names and the captured log. The log matters as much as the values, since a doubtful name is kept
 * and only warned about, while a broken document costs one error and yields generic defaults.
 */
#include "config/branding.hpp"

#include <gtest/gtest.h>

#include "config/daemon_config.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using log::Level;

class BrandingTest : public ::testing::Test {
 protected:
  BrandingTest() {
    // These three variables override branding fields, so values left in the developer's shell
    // would change what load_branding returns.
    for (const char* name : {"VPN_APP_PREFIX", "VPN_APP_NAME", "VPN_APP_ID"}) box.unset_env(name);
    // Drops whatever was captured during set-up, so that the counts in a test cover only its own
    // calls.
    logs.clear();
  }
  size_t warnings_and_errors() const {
    return logs.messages(Level::Warn).size() + logs.messages(Level::Error).size();
  }
  testing::Sandbox box;
  testing::LogCapture logs;
};

// The built-in document has to satisfy the parser and the name checks completely, hence the demand
// for no warnings and no errors as well as the exact values.
TEST_F(BrandingTest, BuiltinDocumentIsTakenAsItStandsWithoutComplaint) {
  const Branding b = load_branding();
  EXPECT_EQ(b.brand_prefix, "halvane");
  EXPECT_EQ(b.brand_name, "Halvane");
  EXPECT_EQ(b.brand_display_name, "Halvane");
  EXPECT_EQ(b.app_id, "com.halvane.vpn-daemon");
  EXPECT_EQ(b.engine_name, "Halvane");
  EXPECT_EQ(b.api_domains.size(), 4u);
  EXPECT_TRUE(b.telemetry_url.starts_with("https://") && b.telemetry_url.ends_with("/api/metrika"));
  EXPECT_EQ(b.openvpn_executables, (std::vector<std::string>{"halvane.openvpn", "halvane.openvpn.exe"}));
  EXPECT_EQ(b.cli_executable, "halvane-cli");
  // Compares the whole set of names at once. "HalvaneVPN Kill Switch" and "HalvaneVPN" differ from
  // what brand_name "Halvane" would derive, so they show that the document's own kill switch names
  // win.
  EXPECT_EQ(b.killswitch_branding(),
            (KillSwitchBranding{"HALVANE", "HALVANE_KILLSWITCH", "halvane", "com.halvane.killswitch",
                                "/etc/pf.anchors/com.halvane.killswitch", "HalvaneVPN Kill Switch",
                                "/var/run/halvane", "HalvaneVPN"}));
  EXPECT_EQ(warnings_and_errors(), 0u);

  const DaemonConfig config = build_daemon_config(b);
  EXPECT_EQ(config.app_prefix, "halvane");
  EXPECT_EQ(config.app_name, "Halvane");
  EXPECT_EQ(config.app_id, "com.halvane.vpn-daemon");
  EXPECT_EQ(config.version, "2.0.15");
  EXPECT_EQ(config.grpc_port, 33820);
  EXPECT_FALSE(config.debug_mode);
  // The left side is an optional: the comparison holds only if it has a value and that value
  // equals the branding's URL.
  EXPECT_EQ(config.telemetry_url, b.telemetry_url);
}

// A document is taken whole or not at all. The five cases are a missing brand_prefix, a duplicate
// key, text after the closing brace, a number in place of a string and a number inside a string
// list.
TEST_F(BrandingTest, BrokenDocumentsFallBackToGenericDefaultsWithDerivedNames) {
  for (const char* document : {R"({"brand_name": "X"})", R"({"brand_prefix": "a", "brand_name": "b", "brand_name": "c"})",
                               R"({"brand_prefix": "a", "brand_name": "b"} x)", R"({"brand_prefix": 1, "brand_name": "b"})",
                               R"({"brand_prefix": "a", "brand_name": "b", "api_domains": ["x", 2]})"}) {
    // Without this the error count would add up over the documents and the check for exactly one
    // would fail on the second.
    logs.clear();
    const Branding b = parse_branding(document);
    // Has to be an ASSERT: the next lines index element 0, which does not exist if nothing was
    // logged.
    ASSERT_EQ(logs.messages(Level::Error).size(), 1u) << document;
    EXPECT_TRUE(logs.messages(Level::Error)[0].starts_with("Failed to parse embedded branding.json: "));
    EXPECT_TRUE(logs.messages(Level::Error)[0].ends_with(" — using generic defaults"));
    EXPECT_TRUE(logs.messages(Level::Warn).empty());
    // The "a" and "b" of the rejected documents must not survive. From here on the names follow
    // from the prefix "vpn" and the name "VPN Daemon", for example "Vpn", "VpnEngine" and
    // "vpn-cli".
    EXPECT_EQ(b.brand_prefix, "vpn");
    EXPECT_EQ(b.brand_name, "VPN Daemon");
    EXPECT_EQ(b.brand_display_name, "Vpn");
    EXPECT_EQ(b.app_id, "com.vpn.vpn-daemon");
    EXPECT_EQ(b.app_name_incl_tld, "VPN Daemon.app");
    EXPECT_EQ(b.engine_name, "VpnEngine");
    EXPECT_EQ(b.openvpn_executables, (std::vector<std::string>{"vpn.openvpn", "vpn.openvpn.exe"}));
    EXPECT_EQ(b.cli_executable, "vpn-cli");
    EXPECT_EQ(b.killswitch_branding(),
              (KillSwitchBranding{"VPN", "VPN_KILLSWITCH", "vpn", "com.vpn.killswitch", "/etc/pf.anchors/com.vpn.killswitch",
                                  "VPN Daemon Kill Switch", "/var/run/vpn", "VPN Daemon"}));
    EXPECT_TRUE(b.api_domains.empty());
    EXPECT_TRUE(b.telemetry_url.empty());
  }
}

// A given kill switch name replaces just that name. The prefix "ZZ" does not feed the chain, which
// still comes from brand_prefix "acme" as "ACME_KILLSWITCH", and the Windows state folder comes
// from brand_name.
TEST_F(BrandingTest, PartialKillSwitchKeepsGivenNamesAndUnknownKeysAreIgnored) {
  const Branding b = parse_branding(
      R"({"brand_prefix": "acme", "brand_name": "Acme", "other": {"x": [1]},
          "killswitch": {"prefix": "ZZ", "unknown": 5}})");
  EXPECT_EQ(b.killswitch_branding().prefix, "ZZ");
  EXPECT_EQ(b.killswitch_branding().iptables_chain, "ACME_KILLSWITCH");
  EXPECT_EQ(b.killswitch_branding().state_dir_windows, "Acme");
  // An explicit null counts as an absent killswitch object, so the table name is derived from the
  // prefix "a".
  EXPECT_EQ(parse_branding(R"({"brand_prefix": "a", "brand_name": "b", "killswitch": null})").killswitch_branding().nftables_table,
            "a");
  EXPECT_EQ(warnings_and_errors(), 0u);
}

// An empty prefix is accepted as a given value, not replaced by "vpn". The derived names keep
// their fixed parts, such as "Engine" and "_KILLSWITCH", and only the table name, which is the
// bare prefix, ends up with length 0.
TEST_F(BrandingTest, EmptyPrefixDerivesEmptyNamesAndWarnsOnlyAboutTheNftablesLength) {
  const Branding b = parse_branding(R"({"brand_prefix": "", "brand_name": "B"})");
  EXPECT_EQ(b.brand_display_name, "");
  EXPECT_EQ(b.engine_name, "Engine");
  EXPECT_EQ(b.killswitch_branding().prefix, "");
  EXPECT_EQ(b.killswitch_branding().iptables_chain, "_KILLSWITCH");
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"Branding nftables_table has invalid length (0) — this will be rejected at runtime"});
}

// Each row plants one kill switch name and expects at most one warning. In "a/b\"c" both the slash
// and the quote are candidates and the slash is reported because it comes first; the quoted value
// in the message is escaped.
TEST_F(BrandingTest, NameChecksReportTheFirstBadCharacterOrLength) {
  // The first member is the inside of the killswitch object; a null warning means that the name
  // must pass silently.
  const struct {
    const char* killswitch;
    const char* warning;
  } cases[] = {
      {R"("nftables_table": "a.b")",
       "Branding nftables_table \"a.b\" contains invalid character '.' (only alphanumeric, underscore, hyphen allowed "
       "for nftables) — this will be rejected at runtime"},
      {R"("iptables_chain": "A.B")", nullptr},
      {R"("wfp_rule_prefix": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")",
       "Branding wfp_rule_prefix has invalid length (65) — this will be rejected at runtime"},
      {R"("pf_anchor": "a/b\"c")",
       "Branding pf_anchor \"a/b\\\"c\" contains invalid character '/' — this will be rejected at runtime"},
      {R"("pf_anchor_file": "/tmp/x")",
       "Branding pf_anchor_file \"/tmp/x\" is not under /etc/pf.anchors/ — this will be rejected at runtime"},
      {R"("pf_anchor_file": "/etc/pf.anchors/")", nullptr},
  };
  for (const auto& c : cases) {
    logs.clear();
    // The names not given are derived from "a" and "b", which pass the checks, so a warning can
    // come only from the planted name.
    parse_branding(std::string(R"({"brand_prefix": "a", "brand_name": "b", "killswitch": {)") + c.killswitch + "}}");
    const auto warns = logs.messages(Level::Warn);
    if (c.warning == nullptr) {
      EXPECT_TRUE(warns.empty()) << c.killswitch;
    } else {
      EXPECT_EQ(warns, std::vector<std::string>{c.warning}) << c.killswitch;
    }
  }
}

// Overrides are applied after derivation. With the prefix set to "other", the executable and table
// names still start with "halvane".
TEST_F(BrandingTest, EnvironmentOverridesReplaceSingleFieldsWithoutDerivingAgain) {
  box.set_env("VPN_APP_PREFIX", "other");
  // A variable that is set but empty still overrides: app_id becomes empty instead of keeping the
  // document's value.
  box.set_env("VPN_APP_ID", "");
  const Branding b = load_branding();
  EXPECT_EQ(b.brand_prefix, "other");
  EXPECT_EQ(b.app_id, "");
  EXPECT_EQ(b.brand_name, "Halvane");
  EXPECT_EQ(b.cli_executable, "halvane-cli");
  EXPECT_EQ(b.killswitch_branding().nftables_table, "halvane");
  EXPECT_EQ(build_daemon_config(b).app_prefix, "other");
}

// The path is worked out from PROGRAMDATA at each call, so one branding gives three results as the
// variable changes.
TEST_F(BrandingTest, KillSwitchStatePathLiesUnderProgramData) {
  const Branding b = load_branding();
  EXPECT_EQ(killswitch_state_path(b), box.program_data() / "HalvaneVPN" / "killswitch.state");
  // Set but empty is not the same as unset: the empty value is used as it is and leaves a relative
  // path, while the unset variable below falls back to the simulated drive.
  box.set_env("PROGRAMDATA", "");
  EXPECT_EQ(killswitch_state_path(b), std::filesystem::path("HalvaneVPN") / "killswitch.state");
  box.unset_env("PROGRAMDATA");
  EXPECT_EQ(killswitch_state_path(b), box.winsim_dir() / "drive_c" / "ProgramData" / "HalvaneVPN" / "killswitch.state");
}

}  // namespace
}  // namespace halvane::daemon
