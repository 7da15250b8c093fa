/*
 * Tests the advfirewall context of the simulated netsh in two ways: as whole command lines through
 * testkit::run, and by calling netsh_advfirewall directly through the fixture's netsh helper. A
 * command is judged by its text and exit code and, where it should change or spare something, by
 * the JSON in the firewall state file. The tests count on starting with no rules, no stored
 * profiles, no recorded commands and no faults. Injected faults are driven by writing faults.json
 * into the state directory between commands.
 */
#include "tools/netsh_advfirewall.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/sandbox.hpp"
#include "testkit/run.hpp"
#include "winsim/state.hpp"
#include "winsim/store.hpp"

namespace winsim::tools {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so sandbox_ exists before the body runs and goes
// away after it. The static helpers find their files through the global state functions rather
// than through sandbox_, so they belong inside a test body.
class NetshAdvfirewallTest : public ::testing::Test {
 protected:
  // Puts the context word in front, so {"show", "privateprofile"} is run as advfirewall show
  // privateprofile. The list is taken by value because it is changed here.
  static NetshOutput netsh(Args args) {
    args.insert(args.begin(), "advfirewall");
    return netsh_advfirewall(args);
  }
  // Reads the file again on each call, so an expectation placed after a command sees what that
  // command stored.
  static Json firewall() { return read_state(kFirewallFile).value(); }
  // The temporary stream closes at the end of the statement, which puts the text on disk before
  // the next command runs. Opening it truncates the file, so a second call replaces the earlier
  // faults.
  static void write_faults(const std::string& text) { std::ofstream(state_dir() / "faults.json") << text; }

  halvane::testing::Sandbox sandbox_;
};

TEST_F(NetshAdvfirewallTest, ToolAddsShowsAndDeletesRulesByNameWithTheRealExitCodes) {
  const std::string name = "name=Halvane Kill Switch - Allow DHCP";
  // Checked with ASSERT, since the show and delete steps below mean nothing without this rule.
  auto added = testkit::run({"netsh", "advfirewall", "firewall", "add", "rule", name, "dir=out",
                             "action=allow", "protocol=udp", "remoteport=67", "enable=yes"});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  EXPECT_EQ(added.out, "Ok.\r\n\r\n");

  auto shown = testkit::run({"netsh", "advfirewall", "firewall", "show", "rule", name});
  ASSERT_EQ(shown.exit_code, 0) << shown.out;
  // The values line up in one column whatever the length of the label, so the number of blanks is
  // part of the expectation. The protocol was given as udp and comes back in capitals.
  EXPECT_THAT(shown.out,
              HasSubstr("Rule Name:                            Halvane Kill Switch - Allow DHCP\r\n"));
  EXPECT_THAT(shown.out, HasSubstr("RemotePort:                           67\r\n"));
  EXPECT_THAT(shown.out, HasSubstr("Protocol:                             UDP\r\n"));

  auto deleted = testkit::run({"netsh", "advfirewall", "firewall", "delete", "rule", name});
  EXPECT_EQ(deleted.exit_code, 0);
  EXPECT_EQ(deleted.out, "\r\nDeleted 1 rule(s).\r\nOk.\r\n\r\n");
  // Once the rule is gone, delete answers just as show does: exit code 1 and the same text, not a
  // success that counts 0 rules.
  for (const char* verb : {"delete", "show"}) {
    auto missing = testkit::run({"netsh", "advfirewall", "firewall", verb, "rule", name});
    EXPECT_EQ(missing.exit_code, 1) << verb;
    EXPECT_EQ(missing.out, "\r\nNo rules match the specified criteria.\r\n\r\n") << verb;
  }

  auto unknown = testkit::run({"netsh", "bogus", "thing"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "The following command was not found: bogus thing.\r\n");
  // A known context with an unknown verb fails like an unknown context, and the context word is
  // repeated in the message.
  auto unknown_verb = testkit::run({"netsh", "advfirewall", "frob"});
  EXPECT_EQ(unknown_verb.exit_code, 1);
  EXPECT_EQ(unknown_verb.out, "The following command was not found: advfirewall frob.\r\n");

  // The add, the show, the delete, the two misses and the unknown verb make 6, so commands that
  // fail are recorded too.
  const auto commands = recorded_netsh_commands();
  ASSERT_EQ(commands.size(), 6u);  // the context-less "bogus" reaches no context
  // A record starts at the context word, without "netsh", and keeps the arguments in the order
  // given.
  EXPECT_EQ(commands.front(), (Args{"advfirewall", "firewall", "add", "rule", name, "dir=out", "action=allow",
                                    "protocol=udp", "remoteport=67", "enable=yes"}));
}

TEST_F(NetshAdvfirewallTest, ProfilePoliciesStartAtTheWindowsDefaultsAndChangePerProfile) {
  // Nothing has been stored yet, so show has to supply the defaults by itself.
  auto before = netsh({"show", "privateprofile"});
  ASSERT_EQ(before.exit_code, 0);
  EXPECT_THAT(before.out, HasSubstr("Private Profile Settings: \r\n"));
  EXPECT_THAT(before.out, HasSubstr("Firewall Policy                       BlockInbound,AllowOutbound\r\n"));

  // Policy words match in any letter case but are stored in one fixed spelling: BLOCKOUTBOUND is
  // kept as BlockOutbound.
  EXPECT_EQ(netsh({"set", "privateprofile", "firewallpolicy", "allowinbound,BLOCKOUTBOUND"}).exit_code, 0);
  EXPECT_EQ(firewall()["profiles"]["private"]["inbound"], "AllowInbound");
  EXPECT_EQ(firewall()["profiles"]["private"]["outbound"], "BlockOutbound");
  EXPECT_THAT(netsh({"show", "privateprofile"}).out, HasSubstr("AllowInbound,BlockOutbound"));
  // The change to the private profile must not reach the domain profile, which still shows the
  // defaults. The current profile resolves to the public one here.
  EXPECT_THAT(netsh({"show", "domainprofile"}).out, HasSubstr("BlockInbound,AllowOutbound"));
  EXPECT_THAT(netsh({"show", "currentprofile"}).out, HasSubstr("Public Profile Settings"));

  // allprofiles is not a profile of its own in the state file; the value lands in each of the
  // three.
  EXPECT_EQ(netsh({"set", "allprofiles", "firewallpolicy", "notconfigured,notconfigured"}).exit_code, 0);
  for (const char* profile : {"domain", "private", "public"}) {
    EXPECT_EQ(firewall()["profiles"][profile]["outbound"], "NotConfigured") << profile;
  }
}

TEST_F(NetshAdvfirewallTest, RefusesMalformedCommandsAndChangesNothing) {
  const std::string name = "name=R";
  // Each pair holds a command and a fragment of its message. A policy needs both halves, inbound
  // first. A rule needs an action, a port needs a protocol and a number up to 65535, an IPv4
  // prefix ends at /32, and an address range must ascend within one family. The keyword Internet
  // is refused for localip, and host names are not addresses.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"set", "domainprofile", "firewallpolicy", "blockinbound"}, "A specified value is not valid."},
      {{"set", "domainprofile", "firewallpolicy", "allowoutbound,blockinbound"},
       "A specified value is not valid."},
      {{"set", "domainprofile", "firewallpolicy"}, "One or more essential parameters were not entered."},
      {{"set", "moonprofile", "firewallpolicy", "blockinbound,blockoutbound"}, "command was not found"},
      {{"firewall", "add", "rule", name, "dir=out"}, "One or more essential parameters were not entered."},
      {{"firewall", "add", "rule", name, "dir=up", "action=allow"}, "A specified value is not valid."},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "colour=red"},
       "A specified value is not valid."},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "protocol=sctp"},
       "protocol value is not valid"},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "remoteport=443"},
       "port value is not valid"},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "protocol=tcp", "remoteport=70000"},
       "port value is not valid"},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "remoteip=10.0.0.0/33"}, "IP address"},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "remoteip=10.0.0.9-10.0.0.1"},
       "IP address"},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "remoteip=10.0.0.1-::2"}, "IP address"},
      {{"firewall", "add", "rule", name, "dir=in", "action=block", "localip=Internet"}, "IP address"},
      {{"firewall", "add", "rule", name, "dir=out", "action=allow", "remoteip=host.example"}, "IP address"},
  };
  for (const auto& [args, message] : cases) {
    const NetshOutput output = netsh(args);
    EXPECT_EQ(output.exit_code, 1) << ::testing::PrintToString(args);
    EXPECT_THAT(output.out, HasSubstr(message)) << ::testing::PrintToString(args);
  }
  // Tests for the sections themselves rather than for empty ones: a refused command must not even
  // create "rules" or "profiles".
  EXPECT_FALSE(firewall().contains("rules"));
  EXPECT_FALSE(firewall().contains("profiles"));

  // The accepted counterpart to the refusals above. Internet is valid for remoteip, and localip
  // takes a list that mixes ranges, a prefix and both families; its two IPv4 ranges leave out just
  // 10.8.0.2.
  const NetshOutput wide =
      netsh({"firewall", "add", "rule", name, "dir=in", "action=block", "remoteip=Internet",
             "localip=0.0.0.0-10.8.0.1,10.8.0.3-255.255.255.255,::-fd00::1,fe80::/10"});
  EXPECT_EQ(wide.exit_code, 0) << wide.out;
}

TEST_F(NetshAdvfirewallTest, InjectedFaultsFailTheNthCommandOfTheirKind) {
  // The key selects commands by their leading words and nth counts the matches: the first set
  // passes, the second gets error 5 and the third passes again, so the fault strikes once.
  write_faults(R"({"netsh advfirewall set": {"nth": 2, "error": 5}})");
  EXPECT_EQ(netsh({"set", "domainprofile", "firewallpolicy", "blockinbound,blockoutbound"}).exit_code, 0);
  const NetshOutput failed = netsh({"set", "privateprofile", "firewallpolicy", "blockinbound,blockoutbound"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "Access is denied.\r\n\r\n");
  EXPECT_EQ(netsh({"set", "publicprofile", "firewallpolicy", "blockinbound,blockoutbound"}).exit_code, 0);
  // The command before the fault is stored, while the failed one leaves no "private" entry behind.
  EXPECT_EQ(firewall()["profiles"]["domain"]["outbound"], "BlockOutbound");
  EXPECT_FALSE(firewall()["profiles"].contains("private"));

  // The shorter key counts commands of different kinds together, here a show and a firewall show.
  // The three set commands above do not count towards it, or the second command below would not be
  // the one that fails.
  write_faults(R"({"netsh": {"nth": 2, "error": 5}})");
  EXPECT_EQ(netsh({"show", "domainprofile"}).exit_code, 0);
  // The denial arrives on err, whereas a rule that is merely missing is reported on out, so the
  // fault is answered in place of the lookup.
  EXPECT_EQ(netsh({"firewall", "show", "rule", "name=x"}).err, "Access is denied.\r\n\r\n");
  EXPECT_EQ(netsh({"show", "domainprofile"}).exit_code, 0);
}

}  // namespace
}  // namespace winsim::tools
