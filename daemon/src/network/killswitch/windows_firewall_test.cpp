/*
 * Runs the firewall code against a simulated netsh inside a sandbox and checks the resulting
 * profiles, rules, commands and log lines. The fixture sets the starting profiles; a test then
 * applies a config and compares the simulated state, often after a disable or an injected fault.
 * Faults come from write_faults, which makes the nth matching command fail, or from a hand-written
 * runner passed to Netsh. The last two tests need no fixture, because they check functions that
 * just turn values into text or text into values.
 */
#include "network/killswitch/windows_firewall.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/support/daemon/firewall_test_support.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using log::Level;
using namespace testing_support;
using asio::ip::make_address;

constexpr const char* kPrefix = "HalvaneVPN Kill Switch";

std::string named(const std::string& suffix) { return std::string(kPrefix) + " - " + suffix; }

std::vector<asio::ip::address> api_addresses(std::size_t count) {
  std::vector<asio::ip::address> addresses;
  for (std::size_t i = 0; i < count; ++i) {
    addresses.push_back(asio::ip::address_v4(0xC6336400u + static_cast<std::uint32_t>(i)));  // 198.51.100.x
  }
  return addresses;
}

// The three profiles start with different policy pairs, so a test notices when one profile is
// restored with another one's values. The constructor body runs after the members are built, so
// the sandbox exists before the profiles are written. initial repeats the constructor's values and
// must change with them.
class WindowsFirewallTest : public ::testing::Test {
 protected:
  WindowsFirewallTest() {
    set_profile("domain", "BlockInbound", "AllowOutbound");
    set_profile("private", "AllowInbound", "AllowOutbound");
    set_profile("public", "BlockInbound", "NotConfigured");
  }

  testing::Sandbox box;
  testing::LogCapture logs;
  Netsh netsh{in_process_netsh()};
  const std::vector<std::string> initial = {"BlockInbound,AllowOutbound", "AllowInbound,AllowOutbound",
                                            "BlockInbound,NotConfigured"};
};

// Turns on each option at once, which yields ten rules: three base rules, LAN, two for the server
// because of Both, two for the tunnel and two for the API addresses. The API rules come from the
// address argument; extra_api_domains adds none here.
TEST_F(WindowsFirewallTest, ApplyBlocksOutboundKeepsInboundAndAddsTheRulesInOrder) {
  const KillSwitchConfig config{.extra_api_domains = {"api.example"},
                                .allow_lan = true,
                                .vpn_interface = "wg0",
                                .vpn_port = 51820,
                                .vpn_server = make_address("203.0.113.7"),
                                .vpn_protocol = Protocol::Both,
                                .tunnel_addr = make_address("10.8.0.2")};
  ASSERT_TRUE(apply_windows_kill_switch(netsh, kPrefix, config, api_addresses(2)));

  EXPECT_EQ(all_profile_policies(),
            (std::vector<std::string>{"BlockInbound,BlockOutbound", "AllowInbound,BlockOutbound",
                                      "BlockInbound,BlockOutbound"}));
  const winsim::Json expected = winsim::Json::parse(R"([
    {"name": "HalvaneVPN Kill Switch - Allow Loopback", "dir": "out", "action": "allow", "protocol": "any",
     "remoteip": "127.0.0.0/8,::1", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow DHCP", "dir": "out", "action": "allow", "protocol": "udp",
     "remoteport": "67", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow DHCPv6", "dir": "out", "action": "allow", "protocol": "udp",
     "remoteport": "547", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow LAN", "dir": "out", "action": "allow", "protocol": "any",
     "remoteip": "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,224.0.0.0/4,255.255.255.255/32,fe80::/10,fc00::/7,ff00::/8",
     "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow VPN Server TCP", "dir": "out", "action": "allow", "protocol": "tcp",
     "remoteip": "203.0.113.7", "remoteport": "51820", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow VPN Server UDP", "dir": "out", "action": "allow", "protocol": "udp",
     "remoteip": "203.0.113.7", "remoteport": "51820", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow VPN Tunnel", "dir": "out", "action": "allow", "protocol": "any",
     "localip": "10.8.0.2", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Block Wrong Way", "dir": "in", "action": "block", "protocol": "any",
     "remoteip": "Internet", "localip": "0.0.0.0-10.8.0.1,10.8.0.3-255.255.255.255", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow API Domain 0", "dir": "out", "action": "allow", "protocol": "tcp",
     "remoteip": "198.51.100.0", "remoteport": "443", "enable": "yes"},
    {"name": "HalvaneVPN Kill Switch - Allow API Domain 1", "dir": "out", "action": "allow", "protocol": "tcp",
     "remoteip": "198.51.100.1", "remoteport": "443", "enable": "yes"}
  ])");
  // Both sides are JSON arrays, so the order of the rules counts as well as their content. Parts
  // that a rule leaves out must be missing here too.
  EXPECT_EQ(firewall_rules(), expected);
  EXPECT_EQ(logs.messages(Level::Info),
            (std::vector<std::string>{"Enabling Windows kill switch (vpn_server=Some(203.0.113.7), "
                                      "tunnel_addr=Some(10.8.0.2), allow_lan=true)",
                                      "Windows kill switch: tunnel traffic allowed from 10.8.0.2",
                                      "Windows kill switch enabled successfully"}));

  ASSERT_TRUE(disable_windows_kill_switch(netsh, kPrefix,
                                          WindowsFirewallPolicyState{{"BlockInbound", "AllowOutbound"},
                                                                     {"AllowInbound", "AllowOutbound"},
                                                                     {"BlockInbound", "NotConfigured"}}));
  EXPECT_EQ(all_profile_policies(), initial);
  EXPECT_TRUE(firewall_rules().empty());
}

TEST_F(WindowsFirewallTest, WithoutServerOrTunnelOnlyTheBaseRulesAreAddedAndLookedUp) {
  ASSERT_TRUE(apply_windows_kill_switch(netsh, kPrefix, {}, api_addresses(1)));
  EXPECT_EQ(rule_names(), (std::vector<std::string>{named("Allow Loopback"), named("Allow DHCP"),
                                                    named("Allow DHCPv6"), named("Allow API Domain 0")}));
  std::vector<std::string> looked_up;
  for (const auto& command : winsim::tools::recorded_netsh_commands()) {
    // Picks out the rule lookups: they have five arguments with "show" in third place, while a
    // profile query has three and "show" in second place.
    if (command.size() == 5 && command[2] == "show") looked_up.push_back(command[4]);
  }
  EXPECT_EQ(looked_up, (std::vector<std::string>{
                           "name=" + named("Allow Loopback"), "name=" + named("Allow DHCP"),
                           "name=" + named("Allow DHCPv6"), "name=" + named("Allow API Domain 0")}));
}

// 103 is the 3 base rules plus 100 API rules. The second round applies over the rules of the
// first, so the unchanged count also shows that old rules are replaced and not added to.
TEST_F(WindowsFirewallTest, ApiRulesStopAtOneHundred) {
  for (const auto& [count, warnings] : {std::pair{std::size_t{100}, 0u}, std::pair{std::size_t{150}, 1u}}) {
    logs.clear();
    ASSERT_TRUE(apply_windows_kill_switch(netsh, kPrefix, {}, api_addresses(count)));
    EXPECT_EQ(firewall_rules().size(), 103u);
    EXPECT_EQ(rule_names().back(), named("Allow API Domain 99"));
    EXPECT_EQ(std::ranges::count(logs.messages(Level::Warn), "Truncating API domain rules at 100 (max 100)"),
              warnings);
  }
}

TEST_F(WindowsFirewallTest, AFailureAtAnyStepRollsBackToTheCapturedState) {
  const KillSwitchConfig config{.allow_lan = true,
                                .vpn_port = 1194,
                                .vpn_server = make_address("203.0.113.7"),
                                .vpn_protocol = Protocol::Tcp,
                                .tunnel_addr = make_address("fd00::2")};
  ASSERT_TRUE(apply_windows_kill_switch(netsh, kPrefix, config, api_addresses(2)));
  // For this config an apply takes 138 commands: 3 to capture, 3 queries and 3 sets to block, 108
  // deletions, 9 rules added, then 3 policy queries and 9 rule lookups to verify.
  const std::size_t commands = netsh_command_count();
  const winsim::Json applied_rules = firewall_rules();
  ASSERT_TRUE(disable_windows_kill_switch(netsh, kPrefix,
                                          WindowsFirewallPolicyState{{"BlockInbound", "AllowOutbound"},
                                                                     {"AllowInbound", "AllowOutbound"},
                                                                     {"BlockInbound", "NotConfigured"}}));

  // Fail each command of an apply in turn (of the 108 deletions, commands 10
  // to 117, only the first). A failed deletion is only logged; every other
  // failure must leave the firewall exactly as it was captured.
  std::size_t failures = 0;
  // Visits 1 to 10 and then 118 to 138, where 118 is the first command that adds a rule.
  for (std::size_t n = 1; n <= commands; n = n == 10 ? 118 : n + 1) {
    std::filesystem::remove(winsim::state_dir() / winsim::tools::kNetshCommandsFile);
    // The count starts when the fault is written, so n is the nth command of the apply below. The
    // fault strikes once, which lets the rollback's own commands succeed.
    write_faults(R"({"netsh": {"nth": )" + std::to_string(n) + R"(, "error": 5}})");
    logs.clear();
    const Status outcome = apply_windows_kill_switch(netsh, kPrefix, config, api_addresses(2));
    // Reached for n = 10, the one deletion tried. The full rule set must still be there, and
    // disabling brings back the starting state for the next round.
    if (outcome) {
      EXPECT_EQ(firewall_rules(), applied_rules) << n;
      ASSERT_TRUE(disable_windows_kill_switch(netsh, kPrefix,
                                              WindowsFirewallPolicyState{{"BlockInbound", "AllowOutbound"},
                                                                         {"AllowInbound", "AllowOutbound"},
                                                                         {"BlockInbound", "NotConfigured"}}));
      continue;
    }
    ++failures;
    EXPECT_EQ(all_profile_policies(), initial) << n << ": " << outcome.error().description();
    EXPECT_TRUE(firewall_rules().empty()) << n;
    // Commands 1 to 3 are the capture. A failure there returns before anything has changed, so no
    // rollback line is expected.
    if (n > 3) {
      const auto errors = logs.messages(Level::Error);
      ASSERT_EQ(errors.size(), 1u) << n;
      EXPECT_EQ(errors[0], "Windows kill switch apply failed, rolling back profile/rules: " +
                               outcome.error().description());
    }
  }
  // 31 values of n are tried and one of them succeeds, which leaves 30 failures, the same as 138 -
  // 108. The lower bound below guards against a loop that hardly ran.
  EXPECT_EQ(failures, commands - 108);
  EXPECT_GT(failures, 20u);
}

// Sets go domain, private, public, so the second one fails when domain is already blocked. The
// rollback must put domain back although no rule has been added yet.
TEST_F(WindowsFirewallTest, AFailedPrivateProfileSetUndoesTheDomainProfile) {
  write_faults(R"({"netsh advfirewall set": {"nth": 2, "error": 5}})");
  const Status outcome = apply_windows_kill_switch(netsh, kPrefix, {}, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().description(), "netsh failed: Access is denied.");
  EXPECT_EQ(all_profile_policies(), initial);
  // 108 and not 216: the apply stops before its own deletions, so these all come from the
  // rollback.
  std::size_t deletions = 0;
  for (const auto& command : winsim::tools::recorded_netsh_commands()) deletions += command[2] == "delete";
  EXPECT_EQ(deletions, 108u);
}

TEST_F(WindowsFirewallTest, VerificationNamesWhatIsMissing) {
  // A rule that the firewall drops at once cannot be found by the verification.
  const auto dropping_runner = [](std::string suffix) {
    // Passes each command on and, right after the add of the chosen rule, deletes that rule behind
    // the caller's back. The add still reports its own result, so the loss shows up only when
    // verify looks the rule up.
    return [suffix,
            inner = in_process_netsh()](const std::vector<std::string>& args) -> Result<process::Output> {
      auto output = inner(args);
      if (args.size() > 4 && args[2] == "add" && args[4] == "name=" + named(suffix)) {
        (void)inner({"advfirewall", "firewall", "delete", "rule", args[4]});
      }
      return output;
    };
  };
  // For Udp the error names the missing rule. For Both one message covers the pair, even though
  // only the UDP rule is dropped here. "Allow API Domain 1" belongs to the second address, so the
  // lookups must go past the first.
  const std::vector<std::tuple<std::string, Protocol, std::string>> cases = {
      {"Allow DHCPv6", Protocol::Udp, "Required Windows firewall rule missing: Allow DHCPv6"},
      {"Allow VPN Server UDP", Protocol::Udp, "Required Windows firewall rule missing: Allow VPN Server UDP"},
      {"Allow VPN Server UDP", Protocol::Both, "Required Windows firewall rules missing for Protocol::Both"},
      {"Block Wrong Way", Protocol::Udp, "Required Windows firewall rule missing: Block Wrong Way"},
      {"Allow API Domain 1", Protocol::Udp, "Required Windows firewall rule missing: Allow API Domain 1"},
  };
  for (const auto& [suffix, protocol, error] : cases) {
    const KillSwitchConfig config{.vpn_port = 443,
                                  .vpn_server = make_address("2001:db8::1"),
                                  .vpn_protocol = protocol,
                                  .tunnel_addr = make_address("10.0.0.2")};
    const Status outcome =
        apply_windows_kill_switch(Netsh(dropping_runner(suffix)), kPrefix, config, api_addresses(2));
    ASSERT_FALSE(outcome) << suffix;
    EXPECT_EQ(outcome.error().description(), error);
    EXPECT_EQ(all_profile_policies(), initial);
    EXPECT_TRUE(firewall_rules().empty());
  }
}

// Covers a bad prefix, a bad interface name and an empty prefix on disable. The count of zero
// shows that even the read-only policy capture has not run.
TEST_F(WindowsFirewallTest, InvalidNamesStopBeforeAnyCommand) {
  EXPECT_FALSE(apply_windows_kill_switch(netsh, "Bad/Prefix", {}, {}));
  EXPECT_FALSE(apply_windows_kill_switch(netsh, kPrefix, {.vpn_interface = "wg0; rm"}, {}));
  EXPECT_FALSE(disable_windows_kill_switch(netsh, "", std::nullopt));
  EXPECT_EQ(netsh_command_count(), 0u);
}

TEST_F(WindowsFirewallTest, MissingRulesAreNotThereAndDeletingThemIsNoFailure) {
  // Comparing with false also fails on an error result, so this tells "not there" from "could not
  // look".
  EXPECT_EQ(firewall_rule_exists(netsh, kPrefix, "Allow LAN"), false);
  logs.clear();
  // Two kill-switch changes, each deleting the 108 rules it may have made: the absent rules are
  // said once, the repeats only at debug level.
  delete_all_firewall_rules(netsh, kPrefix);
  delete_all_firewall_rules(netsh, kPrefix);
  const auto warnings = logs.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("netsh command failed: stdout="));
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("No rules match"));
  // Two passes make 216 deletions: one warning and 215 repeats at debug level.
  EXPECT_EQ(std::ranges::count(logs.messages(Level::Debug), warnings[0]), 215);
  // Deleting an absent rule counts as success for delete_all_firewall_rules, so its own failure
  // line must not appear.
  for (const auto& message : logs.messages(Level::Debug)) {
    EXPECT_FALSE(message.starts_with("netsh cleanup: failed to delete rule")) << message;
  }

  write_faults(R"({"netsh": {"nth": 1, "error": 5}})");
  auto failed = firewall_rule_exists(netsh, kPrefix, "Allow LAN");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(),
            "netsh advfirewall firewall show rule name=HalvaneVPN Kill Switch - Allow LAN failed: Access is "
            "denied.");
}

// netsh's answers in turn, each a failed exit with that output.
Netsh answering(std::vector<std::string> answers) {
  // The counter is shared, so copies of the runner continue one sequence instead of each starting
  // again. The modulo starts over after the last answer.
  auto next = std::make_shared<std::size_t>(0);
  return Netsh([answers = std::move(answers), next](const std::vector<std::string>&) -> Result<process::Output> {
    return process::Output{.exit_code = 1, .stdout_bytes = answers.at((*next)++ % answers.size())};
  });
}

TEST_F(WindowsFirewallTest, AnAbsentRuleIsSaidAgainOnlyWhenNetshAnswersOtherwise) {
  const std::string absent = "No rules match the specified criteria.";
  const std::string absent_other = "No rules match the specified criteria (profile public).";
  const std::string denied = "Access is denied.";
  const auto line = [](const std::string& out) { return "netsh command failed: stdout=" + out + ", stderr="; };
  struct Case {
    std::vector<std::string> answers;
    std::vector<std::string> warned;
  };
  // In the first case the warnings come at answers 1, 3 and 5, where the text differs from the
  // absent-rule text before it. In the second, the last answer stays quiet because the denials in
  // between do not make Netsh forget the absent rule.
  for (const auto& [answers, warned] : {
           Case{{absent, absent, absent_other, absent_other, absent}, {absent, absent_other, absent}},
           // Real failures are said every time and do not repeat an absent rule.
           Case{{absent, denied, denied, absent}, {absent, denied, denied}},
       }) {
    // Each case needs its own Netsh. The second case opens with the text that ended the first and
    // still expects a warning, so what was last said must not carry over.
    const Netsh scripted = answering(answers);
    logs.clear();
    for (std::size_t i = 0; i < answers.size(); ++i) (void)scripted.run({"advfirewall", "firewall", "delete", "rule"});
    std::vector<std::string> expected;
    for (const auto& out : warned) expected.push_back(line(out));
    EXPECT_EQ(logs.messages(Level::Warn), expected);
  }
}

// Removing the rules does not reopen outbound traffic by itself; that takes a saved policy.
TEST_F(WindowsFirewallTest, DisableWithoutSavedPolicyKeepsTheProfilesBlocked) {
  ASSERT_TRUE(apply_windows_kill_switch(netsh, kPrefix, {}, {}));
  ASSERT_TRUE(disable_windows_kill_switch(netsh, kPrefix, std::nullopt));
  EXPECT_TRUE(firewall_rules().empty());
  EXPECT_EQ(profile_policy("domain"), "BlockInbound,BlockOutbound");
}

TEST_F(WindowsFirewallTest, CleanupIgnoresEveryFailureAndLogsNothing) {
  ASSERT_TRUE(apply_windows_kill_switch(netsh, kPrefix, {}, api_addresses(1)));
  // "Allow DHCP" is seventh in kill_switch_rule_suffixes, though it is the second rule to be
  // added. Reordering that list moves the fault to another rule.
  write_faults(R"({"netsh": {"nth": 7, "error": 5}})");  // the deletion of "Allow DHCP"
  logs.clear();
  // The policies handed in differ from the starting ones in the domain and public profiles, so the
  // check below shows that these values were written after the failed deletion.
  cleanup_rules_sync(netsh, kPrefix,
                     WindowsFirewallPolicyState{{"AllowInbound", "AllowOutbound"},
                                                {"AllowInbound", "AllowOutbound"},
                                                {"AllowInbound", "AllowOutbound"}});
  EXPECT_EQ(rule_names(), std::vector<std::string>{named("Allow DHCP")});  // its deletion failed
  EXPECT_EQ(all_profile_policies(), std::vector<std::string>(3, "AllowInbound,AllowOutbound"));
  EXPECT_TRUE(logs.records().empty());

  // Stands for a netsh that cannot be started at all. The clean-up has to return normally, while
  // the capture reports the runner's error behind its own prefix.
  const Netsh unstartable([](const std::vector<std::string>&) -> Result<process::Output> {
    return fail("No such file or directory (os error 2)");
  });
  cleanup_rules_sync(unstartable, kPrefix, std::nullopt);
  auto captured = capture_firewall_policy(unstartable);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error().description(), "Failed to run netsh: No such file or directory (os error 2)");
}

TEST(WindowsFirewallValues, BlockWrongWayCoversEveryOtherAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.8.0.2", "0.0.0.0-10.8.0.1,10.8.0.3-255.255.255.255"},
      {"0.0.0.0", "0.0.0.1-255.255.255.255"},
      {"255.255.255.255", "0.0.0.0-255.255.255.254"},
      {"10.0.255.255", "0.0.0.0-10.0.255.254,10.1.0.0-255.255.255.255"},
      {"fd00::2", "::-fd00::1,fd00::3-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::", "::1-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"fd00::ffff", "::-fd00::fffe,fd00::1:0-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
  };
  for (const auto& [tunnel, expected] : cases)
    EXPECT_EQ(all_addresses_except(make_address(tunnel)), expected);
}

TEST(WindowsFirewallValues, ProfilePolicyIsFoundWhateverTheAlignment) {
  // The pair is split by a line end and a space after the comma, and still has to be read as one.
  EXPECT_EQ(parse_profile_policy("Firewall Policy \t BlockInbound,\r\n BlockOutbound\r\n").value(),
            (WindowsProfilePolicy{"BlockInbound", "BlockOutbound"}));
  EXPECT_EQ(parse_profile_policy("NotConfigured,AllowOutbound").value(),
            (WindowsProfilePolicy{"NotConfigured", "AllowOutbound"}));
  // With spaces removed this does contain BlockInbound, but no comma and outbound part follow, so
  // half a pair must not be accepted.
  EXPECT_EQ(parse_profile_policy("Firewall Policy  Block Inbound").error().description(),
            "Failed to parse Windows Firewall profile policy from netsh output");
}

}  // namespace
}  // namespace halvane::daemon
