/*
 * Runs both name checks over tables of input and expected error, where an empty error means that
 * the name must be accepted. Errors are compared in full, so the tables pin the wording, the order
 * of the checks and the way a refused character is printed.
 */
#include "network/killswitch/identifiers.hpp"

#include <gtest/gtest.h>

#include "testing/support/log_capture.hpp"

namespace halvane::daemon {
namespace {

TEST(KillSwitchIdentifiers, RulePrefixIsCheckedForEmptinessThenBytesThenCharacters) {
  const std::string invalid = "Invalid WFP rule prefix: Invalid configuration: Firewall identifier ";
  // The 64-byte and 65-byte entries sit on either side of the limit, and the two bytes C3 A9 must
  // be reported as one character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HalvaneVPN Kill Switch", ""},
      {std::string(64, 'a'), ""},
      {"Az09 -._", ""},
      {"", invalid + "cannot be empty"},
      {std::string(65, 'a'), invalid + "too long: 65 chars (max 64)"},
      {"Kill/Switch", invalid + "contains invalid character: '/'"},
      {"Kill'Switch", invalid + "contains invalid character: '\\''"},
      {"Kill\xc3\xa9", invalid + "contains invalid character: '\\u{e9}'"},
      // 33 two-byte characters: 66 bytes fail the length check first.
      {[] {
         std::string text;
         for (int i = 0; i < 33; ++i) text += "\xc3\xa9";
         return text;
       }(),
       invalid + "too long: 66 chars (max 64)"},
  };
  for (const auto& [prefix, error] : cases) {
    // A fresh capture for each case keeps one prefix's log lines out of the next comparison.
    testing::LogCapture logs;
    auto checked = validated_rule_prefix(prefix);
    if (error.empty()) {
      ASSERT_TRUE(checked) << prefix;
      EXPECT_EQ(*checked, prefix);
      EXPECT_TRUE(logs.messages(log::Level::Error).empty());
    } else {
      ASSERT_FALSE(checked) << prefix;
      EXPECT_EQ(checked.error().description(), error);
      // The log line has the bare reason after the quoted prefix, so the lead-in of the returned
      // error is cut from the expected text.
      EXPECT_EQ(logs.messages(log::Level::Error),
                std::vector<std::string>{"Invalid WFP rule prefix \"" + prefix + "\": " +
                                         error.substr(std::string("Invalid WFP rule prefix: ").size())});
    }
  }
}

TEST(KillSwitchIdentifiers, InterfaceNamesAreShortAndPlain) {
  const std::string invalid = "Invalid configuration: Interface name ";
  // Lengths 16 and 17 mark the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wg0", ""},
      {"tun0", ""},
      {"a+b-c_d", ""},
      {std::string(16, 'x'), ""},
      {std::string(17, 'x'), invalid + "too long: 17 chars (max 16)"},
      {"", invalid + "cannot be empty"},
      {"wg.0", invalid + "contains invalid character: '.'"},
      {"wg 0", invalid + "contains invalid character: ' '"},
  };
  for (const auto& [name, error] : cases) {
    const Status checked = validate_interface_name(name);
    if (error.empty()) {
      EXPECT_TRUE(checked) << name;
    } else {
      ASSERT_FALSE(checked) << name;
      EXPECT_EQ(checked.error().description(), error);
    }
  }
}

}  // namespace
}  // namespace halvane::daemon
