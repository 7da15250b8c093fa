/*
 * Takes push_settings_from_environment through one sandboxed environment in three stages:
 * overrides unset, overrides set, and values that must be refused. The stages share the sandbox,
 * so each starts from the variables that the one before it left behind.
 */
#include "push/push_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/sandbox.hpp"

namespace halvane::gui::push {
namespace {

TEST(PushSettingsFromEnvironment, OverridesOnlyWhatIsSetAndRefusesBadValues) {
  testing::Sandbox box;
  for (const char* name : {"HALVANE_PUSH_CHECKIN_URL", "HALVANE_PUSH_MCS_HOST", "HALVANE_PUSH_MCS_PORT"}) {
    box.unset_env(name);
  }
  const PushSettings shipped;
  auto unchanged = push_settings_from_environment();
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->checkin_url, shipped.checkin_url);
  EXPECT_EQ(unchanged->mcs_port, shipped.mcs_port);

  std::ofstream(box.root() / "ca.pem") << "-----BEGIN CERTIFICATE-----\n";
  box.set_env("HALVANE_PUSH_CHECKIN_URL", "http://127.0.0.1:9/checkin");
  box.set_env("HALVANE_FIREBASE_API_KEY", "");
  box.set_env("HALVANE_PUSH_MCS_HOST", "127.0.0.1");
  box.set_env("HALVANE_PUSH_MCS_PORT", "65535");
  box.set_env("HALVANE_PUSH_MCS_CA_FILE", (box.root() / "ca.pem").string());
  auto overridden = push_settings_from_environment();
  ASSERT_TRUE(overridden.has_value()) << overridden.error().to_string();
  EXPECT_EQ(overridden->checkin_url, "http://127.0.0.1:9/checkin");
  EXPECT_EQ(overridden->firebase_api_key, shipped.firebase_api_key) << "an empty variable counts as unset";
  EXPECT_EQ(overridden->mcs_host, "127.0.0.1");
  EXPECT_EQ(overridden->mcs_port, 65535);
  EXPECT_EQ(overridden->mcs_trust_anchors, "-----BEGIN CERTIFICATE-----\n");

  // "0" and "65536" parse but miss the range on either side, "12x" leaves a rest unparsed, and
  // "-1" does not parse, as from_chars takes no minus sign for an unsigned type.
  for (const char* port : {"0", "65536", "12x", "-1"}) {
    box.set_env("HALVANE_PUSH_MCS_PORT", port);
    auto refused = push_settings_from_environment();
    ASSERT_FALSE(refused.has_value()) << port;
    EXPECT_NE(refused.error().to_string().find("HALVANE_PUSH_MCS_PORT"), std::string::npos);
  }
  // The port is read before the CA file, so the "-1" left by the loop has to go, or the call would
  // fail on it and never try the missing file.
  box.set_env("HALVANE_PUSH_MCS_PORT", "5228");
  box.set_env("HALVANE_PUSH_MCS_CA_FILE", (box.root() / "missing.pem").string());
  EXPECT_FALSE(push_settings_from_environment().has_value());
}

}  // namespace
}  // namespace halvane::gui::push
