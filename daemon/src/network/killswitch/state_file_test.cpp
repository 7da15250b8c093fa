/*
 * Tests reading and removing the state file with no need for POSIX owners or links. Raw text is
 * put in the record's place and loaded through the public call, so the file checks, the parser and
 * the log lines are tested together. Accepted shapes must load without a warning, broken ones must
 * give no state and exactly one warning, and a missing file must leave no log line.
 */
#include "network/killswitch/state_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using log::Level;

// No two profiles are alike, so a value read into the wrong profile makes the comparison fail.
const WindowsFirewallPolicyState kPolicy{
    {"BlockInbound", "AllowOutbound"}, {"AllowInbound", "AllowOutbound"}, {"NotConfigured", "BlockOutbound"}};

class KillSwitchStateFileTest : public ::testing::Test {
 protected:
  KillSwitchStateFileTest() { branding.derive_defaults(); }

  std::filesystem::path path() const { return killswitch_state_path(branding); }
  // Writes the text as given, bypassing the serializer, so malformed records can be tested. The
  // mode is set to owner read and write because a record that others may write to would be refused
  // before it is parsed.
  void write_raw(const std::string& text) {
    std::filesystem::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << text;
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  testing::Sandbox box;
  testing::LogCapture logs;
  Branding branding{.brand_prefix = "halvane", .brand_name = "HalvaneVPN"};
};

TEST_F(KillSwitchStateFileTest, ReadsEveryAcceptedShape) {
  const std::string policy =
      R"({"public": {"outbound": "BlockOutbound", "inbound": "NotConfigured"},
          "domain": {"inbound": "BlockInbound", "outbound": "AllowOutbound"},
          "private": {"inbound": "AllowInbound", "outbound": "AllowOutbound"}})";
  // In turn: keys in another order at both levels, an unknown key with the optional ones left out,
  // explicit nulls, and the array form followed by blanks and a newline.
  const std::vector<std::pair<std::string, PersistentState>> cases = {
      {R"({"pid": 9, "windows_policy": )" + policy +
           R"(, "enabled_at": 5, "vpn_server": "1.2.3.4", "enabled": true})",
       {true, "1.2.3.4", 5, 9, kPolicy}},
      {R"({"enabled": false, "enabled_at": 5, "pid": 9, "colour": [1, {"x": 2}]})",
       {false, std::nullopt, 5, 9, {}}},
      {R"({"enabled": true, "vpn_server": null, "enabled_at": 5, "pid": 9, "windows_policy": null})",
       {true, std::nullopt, 5, 9, std::nullopt}},
      {R"([true, "1.2.3.4", 5, 9, )" + policy + "]  \n", {true, "1.2.3.4", 5, 9, kPolicy}},
  };
  for (const auto& [text, expected] : cases) {
    write_raw(text);
    EXPECT_EQ(load_persistent_state(branding), expected) << text;
  }
  EXPECT_TRUE(logs.messages(Level::Warn).empty());
}

TEST_F(KillSwitchStateFileTest, RefusesBrokenRecordsWithAWarning) {
  // Each text breaks one rule. The pid 4294967296 is 2^32, one more than a 32-bit unsigned field
  // holds, and must be refused; cut to 32 bits it would pass as 0.
  const std::vector<std::string> broken = {
      R"({"enabled": true, "enabled_at": 5})",                           // no pid
      R"({"enabled": true, "enabled_at": 5, "pid": 9, "pid": 10})",      // repeated key
      R"({"enabled": true, "enabled_at": 5, "pid": 4294967296})",        // out of range
      R"({"enabled": true, "enabled_at": 5, "pid": 9} x)",               // trailing text
      R"([true, null, 5, 9])",                                           // short array
      R"({"enabled": true, "enabled_at": 5, "pid": 9, "windows_policy": {"domain":
          {"inbound": "BlockInbound", "outbound": "AllowOutbound"}}})",  // profiles missing
      // Words the kill switch never writes are not applied to the firewall.
      R"({"enabled": true, "enabled_at": 5, "pid": 9, "windows_policy": {
          "domain": {"inbound": "BlockInbound", "outbound": "AllowOutbound"},
          "private": {"inbound": "BlockInbound", "outbound": "AllowOutbound"},
          "public": {"inbound": "AllowInbound,AllowOutbound", "outbound": "AllowOutbound"}}})",
  };
  for (const std::string& text : broken) {
    // Cleared in each round so that the count of one belongs to this text alone.
    logs.clear();
    write_raw(text);
    EXPECT_EQ(load_persistent_state(branding), std::nullopt) << text;
    const auto warnings = logs.messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u) << text;
    EXPECT_TRUE(warnings[0].starts_with("Failed to parse killswitch state file: ")) << warnings[0];
  }

  logs.clear();
  // The byte 0xFF cannot occur in UTF-8. The load stops before parsing, so the warning says "read"
  // where the cases above say "parse".
  write_raw("{\"enabled\": true, \"vpn_server\": \"\xff\", \"enabled_at\": 5, \"pid\": 9}");
  EXPECT_EQ(load_persistent_state(branding), std::nullopt);
  ASSERT_EQ(logs.messages(Level::Warn).size(), 1u);
  EXPECT_TRUE(logs.messages(Level::Warn)[0].starts_with("Failed to read killswitch state file: "));
}

TEST_F(KillSwitchStateFileTest, MissingFileIsSilentlyNoneAndRemovingItSucceeds) {
  EXPECT_EQ(load_persistent_state(branding), std::nullopt);
  EXPECT_TRUE(remove_persistent_state(branding));
  // Holds for debug lines too: removing a file that is not there must not claim a removal.
  EXPECT_TRUE(logs.records().empty());

  ASSERT_TRUE(write_persistent_state(branding, {true, std::nullopt, 1, 2, std::nullopt}));
  ASSERT_TRUE(remove_persistent_state(branding));
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_TRUE(logs.contains(Level::Debug, "Removed killswitch state file: " + path().string()));
}

}  // namespace
}  // namespace halvane::daemon
