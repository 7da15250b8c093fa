/*
 * Drives the kill-switch manager and the start-up clean-up against a simulated firewall and a name
 * table held in memory, then compares rules, profile policies, the state file and log lines with
 * what each operation should leave. A test starts an operation through run(), which blocks until
 * the runtime has finished it; the manager meanwhile calls back into the fixture's resolver and
 * netsh functions. Two hooks, on_resolve and before_netsh, fire inside those calls, so a test can
 * inspect, change or pause things in the middle of an operation. The stale-state tests bypass the
 * manager: they put the firewall and the state file in place directly and then call the clean-up
 * function.
 */
#include "network/killswitch/manager.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/async/runtime.hpp"
#include "testing/support/daemon/firewall_test_support.hpp"
#include "network/killswitch/state_file.hpp"
#include "network/killswitch/windows_firewall.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using asio::ip::make_address;
using log::Level;
using namespace testing_support;

// Has to agree with the brand name the fixture passes in, because expected rule names are built
// from it.
const std::string kPrefix = "HalvaneVPN Kill Switch - ";
// One "inbound,outbound" string per profile, in the order domain, private, public, as the fixture
// sets them. The public profile's NotConfigured matters: it tells a true restore of the saved
// policy from merely allowing outbound traffic.
const std::vector<std::string> kInitial = {"BlockInbound,AllowOutbound", "AllowInbound,AllowOutbound",
                                           "BlockInbound,NotConfigured"};
// The same starting policies as kInitial, in the form in which the state file records them.
const WindowsFirewallPolicyState kInitialPolicy{
    {"BlockInbound", "AllowOutbound"}, {"AllowInbound", "AllowOutbound"}, {"BlockInbound", "NotConfigured"}};
// Blocking changes the outbound half alone; each inbound half is the one from kInitial.
const std::vector<std::string> kBlocked = {"BlockInbound,BlockOutbound", "AllowInbound,BlockOutbound",
                                           "BlockInbound,BlockOutbound"};

// Keeps the order of the suffixes, since callers compare the result with the firewall's rules in
// the order they were added.
std::vector<std::string> named(const std::vector<std::string>& suffixes) {
  std::vector<std::string> names;
  for (const std::string& suffix : suffixes) names.push_back(kPrefix + suffix);
  return names;
}

VpnServerTarget target(const std::string& server, std::uint16_t port = 51820) {
  return {.interface_name = "wg0",
          .server_port = port,
          .server_ip = make_address(server),
          .protocol = Protocol::Udp,
          .tunnel_addr = make_address("10.8.0.2")};
}

// Gives the same answer however often it is asked, so the manager's second query under the lock
// changes nothing. A test that needs the answer to change supplies its own source.
TargetSource fixed(VpnServerTarget value) {
  return [value] { return std::optional(value); };
}

// Each test gets a fresh, disabled manager. The members' declaration order is part of the design,
// because a manager still enabled at the end of a test cleans up through the other members.
class KillSwitchManagerTest : public ::testing::Test {
 protected:
  // Profiles and addresses are in place before the test body runs, so the first enable captures
  // kInitial as the policy to restore.
  KillSwitchManagerTest() {
    branding->derive_defaults();
    set_profile("domain", "BlockInbound", "AllowOutbound");
    set_profile("private", "AllowInbound", "AllowOutbound");
    set_profile("public", "BlockInbound", "NotConfigured");
    set_dns("api.example.com", {"198.51.100.1", "198.51.100.2"});
    manager = KillSwitchManager::create(branding, runtime.blocking_pool(), platform());
  }

  // Both functions capture the fixture and look the hooks up at each call, so a test can set or
  // clear a hook after the manager was created.
  KillSwitchPlatform platform() {
    return {
        .netsh =
            [this](const std::vector<std::string>& args) {
              // Runs before the command takes effect, so the hook sees what the previous command
              // left behind.
              if (before_netsh) before_netsh(args);
              return in_process_netsh()(args);
            },
        .resolver = [this](const std::string& host, std::uint16_t) -> Result<std::vector<asio::ip::address>> {
          // Called before dns_mutex is taken, so a hook that waits here does not hold up other
          // lookups or a change to the table.
          if (on_resolve) on_resolve(host);
          std::lock_guard lock(dns_mutex);
          const auto it = dns.find(host);
          if (it == dns.end()) return fail("Name or service not known");
          return it->second;
        }};
  }

  // Replaces the earlier answer and keeps the given order, which decides the numbering of the API
  // rules.
  void set_dns(const std::string& host, const std::vector<std::string>& addresses) {
    std::lock_guard lock(dns_mutex);
    auto& entry = dns[host];
    entry.clear();
    for (const std::string& address : addresses) entry.push_back(make_address(address));
  }
  // Makes later lookups of the host fail, which is different from an answer with no addresses.
  void drop_dns(const std::string& host) {
    std::lock_guard lock(dns_mutex);
    dns.erase(host);
  }

  Status run(asio::awaitable<Status> operation) { return runtime.block_on(std::move(operation)); }
  // Sends an identical request each time unless the flag or the table changes, which is what lets
  // a repeated call be skipped.
  Status enable(bool allow_lan = false) {
    return run(manager->enable_kill_switch_with_domains(
        kill_switch_config_without_vpn({"api.example.com"}, allow_lan)));
  }

  std::filesystem::path state_path() const { return killswitch_state_path(*branding); }
  // The rules of a plain enable() without LAN access: api.example.com has two addresses, hence API
  // rules 0 and 1. The first API rule is therefore at index 3.
  std::vector<std::string> base_rules() const {
    return named(
        {"Allow Loopback", "Allow DHCP", "Allow DHCPv6", "Allow API Domain 0", "Allow API Domain 1"});
  }

  testing::Sandbox box;
  testing::LogCapture logs;
  std::shared_ptr<Branding> branding =
      std::make_shared<Branding>(Branding{.brand_prefix = "halvane", .brand_name = "HalvaneVPN"});
  std::mutex dns_mutex;
  std::map<std::string, std::vector<asio::ip::address>> dns;
  std::function<void(const std::string&)> on_resolve;
  std::function<void(const std::vector<std::string>&)> before_netsh;
  // Declared after the hooks and the name table, so it is destroyed before them and its threads
  // cannot outlive what the callbacks use.
  async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 4}};
  // Last, so it is released first: an enabled manager still runs netsh in its destructor, and it
  // needs the blocking pool, the branding and the hooks to exist then.
  std::shared_ptr<KillSwitchManager> manager;
};

TEST_F(KillSwitchManagerTest, EnableCapturesBlocksAndRecordsAndAnUnchangedRequestIsSkipped) {
  ASSERT_TRUE(enable());
  EXPECT_EQ(all_profile_policies(), kBlocked);
  EXPECT_EQ(rule_names(), base_rules());
  const auto record = load_persistent_state(*branding);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(record->vpn_server, std::nullopt);
  // The recorded policy is the one from before the block, as a later clean-up has to restore that
  // and not the blocking one.
  EXPECT_EQ(record->windows_policy, kInitialPolicy);
  EXPECT_TRUE(manager->is_kill_switch_enabled());
  const KillSwitchStatus status = manager->read_kill_switch_status();
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.vpn_server, std::nullopt);
  EXPECT_TRUE(logs.contains(Level::Info, "Resolved 2 API domain IPs for whitelist"));
  EXPECT_TRUE(logs.contains(Level::Info, "Kill switch enabled (no VPN connected — blocking all traffic)"));

  // Serves as a marker: an apply writes the file again, so its continued absence after the second
  // request shows that nothing was applied.
  std::filesystem::remove(state_path());
  const std::size_t commands = netsh_command_count();
  ASSERT_TRUE(enable());
  EXPECT_TRUE(logs.contains(Level::Debug, "Kill switch enable skipped (effective config unchanged)"));
  EXPECT_EQ(netsh_command_count(), commands);
  EXPECT_FALSE(std::filesystem::exists(state_path()));

  set_dns("api.example.com", {"198.51.100.2", "198.51.100.1"});
  ASSERT_TRUE(enable());
  EXPECT_GT(netsh_command_count(), commands);
  EXPECT_EQ(firewall_rules()[3]["remoteip"], "198.51.100.2");
  // The re-application keeps the policy captured when the kill switch went on.
  EXPECT_EQ(load_persistent_state(*branding)->windows_policy, kInitialPolicy);
}

TEST_F(KillSwitchManagerTest, ServerChangesReplaceOnlyTheServerRulesAndDisableRestoresTheFirstPolicy) {
  ASSERT_TRUE(enable(true));
  // Kept as the reference for what clearing the server must bring back.
  const winsim::Json without_server = firewall_rules();

  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("203.0.113.7")))));
  EXPECT_EQ(rule_names(),
            named({"Allow Loopback", "Allow DHCP", "Allow DHCPv6", "Allow LAN", "Allow VPN Server UDP",
                   "Allow VPN Tunnel", "Block Wrong Way", "Allow API Domain 0", "Allow API Domain 1"}));
  const winsim::Json with_first = firewall_rules();
  // With LAN access allowed there are four rules ahead of it, so the server rule is at index 4.
  EXPECT_EQ(with_first[4]["remoteip"], "203.0.113.7");
  EXPECT_TRUE(logs.contains(Level::Info, "Updating kill switch with VPN server 203.0.113.7:51820"));
  EXPECT_TRUE(logs.contains(Level::Info, "Kill switch enabled for VPN server 203.0.113.7:51820"));
  EXPECT_EQ(load_persistent_state(*branding)->vpn_server, "203.0.113.7");
  const KillSwitchStatus status = manager->read_kill_switch_status();
  EXPECT_EQ(status.vpn_server, make_address("203.0.113.7"));
  EXPECT_EQ(status.vpn_interface, "wg0");

  // Changes address family and port together, so both have to reach the rule.
  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("2001:db8::9", 443)))));
  winsim::Json with_second = firewall_rules();
  EXPECT_EQ(with_second[4]["remoteip"], "2001:db8::9");
  EXPECT_EQ(with_second[4]["remoteport"], "443");
  // Puts the first server's rule back into the second list. If the lists are then equal, the
  // server rule was the one difference between the two applies.
  with_second[4] = with_first[4];
  EXPECT_EQ(with_second, with_first);

  ASSERT_TRUE(run(manager->clear_kill_switch_server()));
  EXPECT_EQ(firewall_rules(), without_server);
  EXPECT_EQ(manager->read_kill_switch_status().vpn_server, std::nullopt);
  EXPECT_EQ(all_profile_policies(), kBlocked);

  // Three re-applies ran while the profiles were blocking. Getting kInitial back, NotConfigured
  // included, shows that none of them replaced the saved policy with the blocking one.
  ASSERT_TRUE(run(manager->disable_kill_switch()));
  EXPECT_EQ(all_profile_policies(), kInitial);
  EXPECT_TRUE(firewall_rules().empty());
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_FALSE(manager->is_kill_switch_enabled());
  EXPECT_TRUE(logs.contains(Level::Info, "Kill switch disabled"));
}

// Re-pointing deletes every rule and adds them again; meanwhile the profiles keep blocking, so the
// moment without rules lets nothing out.
TEST_F(KillSwitchManagerTest, ServerChangesKeepOutboundBlockedAtEveryStep) {
  ASSERT_TRUE(enable());
  std::size_t steps = 0;
  std::vector<std::string> lifted;
  // Checks the profiles ahead of each command. A command listed in `lifted` is the one about to
  // run, so the one that lifted the block came before it; the state after the last command is
  // checked separately below.
  before_netsh = [&](const std::vector<std::string>& args) {
    ++steps;
    if (all_profile_policies() != kBlocked) lifted.push_back(fmt::format("{}", fmt::join(args, " ")));
  };
  // Covers the three kinds of change: from no server to one, from a server to none, and back to a
  // different server.
  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("203.0.113.7")))));
  ASSERT_TRUE(run(manager->clear_kill_switch_server()));
  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("203.0.113.8")))));
  // The hook refers to locals of this test, while the manager is still enabled and will run netsh
  // again when the fixture releases it, after those locals are gone.
  before_netsh = nullptr;
  // Guards against a hook that hardly ran: three re-applies must come to more than 300 commands,
  // over 100 each on average.
  EXPECT_GT(steps, 300u);
  EXPECT_EQ(lifted, std::vector<std::string>{});
  EXPECT_EQ(all_profile_policies(), kBlocked);
  EXPECT_EQ(rule_names(),
            named({"Allow Loopback", "Allow DHCP", "Allow DHCPv6", "Allow VPN Server UDP", "Allow VPN Tunnel",
                   "Block Wrong Way", "Allow API Domain 0", "Allow API Domain 1"}));
}

TEST_F(KillSwitchManagerTest, WhileDisabledUpdatesAndClearsDoNothingAndAFailedCaptureChangesNothing) {
  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("203.0.113.7")))));
  ASSERT_TRUE(run(manager->clear_kill_switch_server()));
  // Not even a debug line: while disabled, both calls succeed silently. Disabling again also
  // succeeds, but leaves one debug message.
  EXPECT_TRUE(logs.records().empty());
  ASSERT_TRUE(run(manager->disable_kill_switch()));
  EXPECT_EQ(logs.messages(Level::Debug), std::vector<std::string>{"Kill switch already disabled"});
  EXPECT_EQ(netsh_command_count(), 0u);

  // The policies are read profile by profile, domain first, so failing the second read hits the
  // private profile. The capture precedes the state file and the first firewall change, so there
  // is nothing to undo.
  write_faults(R"({"netsh advfirewall show": {"nth": 2, "error": 5}})");
  const Status failed = enable();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "netsh advfirewall show privateprofile failed: Access is denied.");
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_FALSE(manager->is_kill_switch_enabled());
  EXPECT_EQ(all_profile_policies(), kInitial);
}

TEST_F(KillSwitchManagerTest, AFailedReapplyForgetsTheConfigurationSoTheSameRequestAppliesAgain) {
  ASSERT_TRUE(enable());
  // Fails the fourth add command, when earlier ones have already succeeded. The rule list must
  // still end up empty, so a failed apply also removes the rules it had managed to add.
  write_faults(R"({"netsh advfirewall firewall add": {"nth": 4, "error": 5}})");
  const Status failed = run(manager->update_kill_switch_server(fixed(target("203.0.113.7"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "netsh failed: Access is denied.");
  EXPECT_TRUE(manager->is_kill_switch_enabled());
  EXPECT_TRUE(firewall_rules().empty());
  // The failure leaves the profiles blocking and the manager enabled: with no rules left, traffic
  // stays closed off instead of being let out.
  EXPECT_EQ(all_profile_policies(), kBlocked);

  // The firewall no longer holds the configuration without a server: clearing applies it again.
  ASSERT_TRUE(run(manager->clear_kill_switch_server()));
  EXPECT_EQ(rule_names(), base_rules());

  // With the file gone, the policy to restore can come only from the manager's memory.
  std::filesystem::remove(state_path());
  ASSERT_TRUE(run(manager->disable_kill_switch()));
  EXPECT_EQ(all_profile_policies(), kInitial);
}

TEST_F(KillSwitchManagerTest, WhileBlockingADomainThatStopsResolvingKeepsItsAddresses) {
  set_dns("cdn.example.com", {"198.51.100.9"});
  ASSERT_TRUE(run(manager->enable_kill_switch_with_domains(
      kill_switch_config_without_vpn({"api.example.com", "cdn.example.com"}, false))));
  // The domain was resolved once during the enable, so the manager has an earlier answer to fall
  // back on.
  drop_dns("cdn.example.com");
  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("203.0.113.7")))));
  EXPECT_TRUE(logs.contains(Level::Warn, "Keeping the last known addresses of API domain cdn.example.com"));
  const winsim::Json rules = firewall_rules();
  // Three base rules, three for the server and tunnel, and three API addresses. The kept address
  // of the second domain is the last, at index 8; the size is asserted first because the indexing
  // below relies on it.
  ASSERT_EQ(rules.size(), 9u);
  EXPECT_EQ(rules[8]["name"], kPrefix + "Allow API Domain 2");
  EXPECT_EQ(rules[8]["remoteip"], "198.51.100.9");
}

TEST_F(KillSwitchManagerTest, TheEnginesNewestTargetWinsOverAnOlderRequest) {
  std::mutex mutex;
  VpnServerTarget current = target("203.0.113.1");
  // Asked twice per update: before the domains are resolved, and again under the operation lock.
  // The mutex is there because the hook changes the target from within the resolution, possibly on
  // another thread.
  const TargetSource engine = [&] {
    std::lock_guard lock(mutex);
    return std::optional(current);
  };
  ASSERT_TRUE(enable());
  // A second tunnel start replaces the engine's target while this update resolves.
  on_resolve = [&](const std::string&) {
    std::lock_guard lock(mutex);
    current = target("203.0.113.2");
  };
  ASSERT_TRUE(run(manager->update_kill_switch_server(engine)));
  EXPECT_TRUE(logs.contains(Level::Info, "Updating kill switch with VPN server 203.0.113.1:51820"));
  EXPECT_EQ(manager->read_kill_switch_status().vpn_server, make_address("203.0.113.2"));
  EXPECT_EQ(firewall_rules()[3]["remoteip"], "203.0.113.2");
}

TEST_F(KillSwitchManagerTest, ADisableDuringAnUpdatesResolutionTurnsTheUpdateIntoNothing) {
  ASSERT_TRUE(enable());
  std::promise<void> resolving;
  std::promise<void> resume;
  // A shared future, because std::function needs a copyable callable and std::future can only be
  // moved. The promise can be set once, so the hook relies on a single lookup, that of the one
  // configured domain.
  on_resolve = [&, resumed = resume.get_future().share()](const std::string&) {
    resolving.set_value();
    resumed.wait();
  };
  // On its own thread, since run() blocks and this thread has to disable meanwhile.
  auto update = std::async(std::launch::async, [&] {
    return run(manager->update_kill_switch_server(fixed(target("203.0.113.7"))));
  });
  // From here on the update has passed its first enabled check and is waiting in the resolver.
  resolving.get_future().wait();
  // Can finish only because resolving happens outside the operation lock; otherwise the two would
  // wait for each other, as the resolver is resumed afterwards.
  ASSERT_TRUE(run(manager->disable_kill_switch()));
  resume.set_value();
  ASSERT_TRUE(update.get());
  EXPECT_TRUE(logs.contains(Level::Debug, "Kill switch was disabled during DNS resolution, skipping update"));
  EXPECT_FALSE(manager->is_kill_switch_enabled());
  EXPECT_EQ(all_profile_policies(), kInitial);
  EXPECT_TRUE(firewall_rules().empty());
}

TEST_F(KillSwitchManagerTest, FirewallWorkKeepsTheLockAfterItsCallerStoppedWaiting) {
  std::promise<void> adding;
  std::promise<void> resume;
  before_netsh = [&, resumed = resume.get_future().share(),
                  first = true](const std::vector<std::string>& args) mutable {
    // The arguments begin "advfirewall firewall add", so index 2 is the verb. Exchanging `first`
    // pauses the first add alone; later ones pass, and the promise is not set twice.
    if (args.size() > 2 && args[2] == "add" && std::exchange(first, false)) {
      adding.set_value();
      resumed.wait();
    }
  };
  // Captures nothing and takes its arguments by value, so the coroutine frame owns the manager and
  // the configuration for as long as the task lives.
  const auto enable_and_discard = [](std::shared_ptr<KillSwitchManager> manager,
                                     KillSwitchConfig config) -> asio::awaitable<void> {
    auto enabling = manager->enable_kill_switch_with_domains(std::move(config));
    co_await std::move(enabling);
  };
  async::TaskHandle enabling = async::spawn(
      runtime.executor(),
      enable_and_discard(manager, kill_switch_config_without_vpn({"api.example.com"}, false)), "enable");
  adding.get_future().wait();
  // Stops the waiting coroutine while the apply is paused inside its first add. The work on the
  // pool is not interrupted and still holds the operation lock.
  enabling.abort();
  // Needs its own thread, as it cannot finish until the paused apply is resumed below. A disable
  // that did not wait would find the manager still disabled and log "Kill switch already
  // disabled".
  auto disabling = std::async(std::launch::async, [&] { return run(manager->disable_kill_switch()); });
  resume.set_value();
  ASSERT_TRUE(disabling.get());

  // The disable waited for the abandoned apply and then undid it.
  EXPECT_FALSE(logs.contains(Level::Debug, "Kill switch already disabled"));
  EXPECT_FALSE(manager->is_kill_switch_enabled());
  EXPECT_EQ(all_profile_policies(), kInitial);
  EXPECT_TRUE(firewall_rules().empty());
}

TEST_F(KillSwitchManagerTest, ReleasingAnEnabledManagerCleansUpWithoutTheLock) {
  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("203.0.113.7")))));  // disabled: nothing
  ASSERT_TRUE(enable());
  ASSERT_TRUE(run(manager->update_kill_switch_server(fixed(target("203.0.113.7")))));
  // An operation that never ends must not block the clean-up.
  const KillSwitchManager::OperationLock held = runtime.block_on(manager->lock_operations());
  // Drops the earlier messages, so the exact comparison of warnings covers the release alone.
  logs.clear();
  // Gives up the last reference, so the destructor runs right here and has finished its clean-up
  // before the next line.
  manager.reset();
  EXPECT_EQ(all_profile_policies(), kInitial);
  EXPECT_TRUE(firewall_rules().empty());
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_EQ(
      logs.messages(Level::Warn),
      std::vector<std::string>{"KillSwitchManager dropped while enabled - attempting synchronous cleanup"});
  EXPECT_TRUE(logs.contains(Level::Info, "Killswitch cleanup completed on drop"));
}

// The inherited manager stays disabled in these tests, so its own release does not touch the
// firewall they set up.
class StaleKillSwitchStateTest : public KillSwitchManagerTest {
 protected:
  // Leaves the firewall as a daemon that died with its kill switch on.
  void leave_enabled_kill_switch(std::uint32_t pid) {
    const Netsh netsh(in_process_netsh());
    // Applies the rules without a manager, for no server and one API address. A failed assertion
    // here ends this helper but not the calling test.
    ASSERT_TRUE(
        apply_windows_kill_switch(netsh, "HalvaneVPN Kill Switch", {}, {make_address("198.51.100.1")}));
    // Stores the policies from before the block, which is what lets the clean-up bring back
    // kInitial.
    ASSERT_TRUE(write_persistent_state(*branding, {true, std::nullopt, 1, pid, kInitialPolicy}));
    logs.clear();
  }
};

TEST_F(StaleKillSwitchStateTest, StateOfADeadDaemonIsCleanedUp) {
  // The child ends at once through _exit, which skips the exit handlers and destructors of the
  // copied test program. Reaping it matters, because an unreaped child would still occupy its PID.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  leave_enabled_kill_switch(static_cast<std::uint32_t>(child));

  cleanup_stale_kill_switch_state(*branding, in_process_netsh());
  EXPECT_EQ(all_profile_policies(), kInitial);
  EXPECT_TRUE(firewall_rules().empty());
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"Found stale killswitch state from crashed process (PID " +
                                     std::to_string(child) + "), cleaning up firewall rules"});
  EXPECT_TRUE(logs.contains(Level::Info, "Cleaned up stale killswitch rules from previous crash"));
}

TEST_F(StaleKillSwitchStateTest, ATornStateFileStillTakesTheKillSwitchAwayAndKeepsInboundPolicies) {
  leave_enabled_kill_switch(1);
  const std::string whole = serialize_persistent_state({true, std::nullopt, 1, 1, kInitialPolicy});
  {
    std::ofstream torn(state_path(), std::ios::trunc);
    // Half of the text ends in the middle of the record, like a write that was cut short, so
    // neither the PID nor the policies can be taken from it.
    torn << whole.substr(0, whole.size() / 2);
  }
  // For the public profile this gives AllowOutbound, not its original NotConfigured, since that
  // value was in the lost record.
  cleanup_stale_kill_switch_state(*branding, in_process_netsh());
  // The policies to restore went with the record: outbound is allowed again, inbound stays as it is.
  EXPECT_EQ(all_profile_policies(),
            (std::vector<std::string>{"BlockInbound,AllowOutbound", "AllowInbound,AllowOutbound",
                                      "BlockInbound,AllowOutbound"}));
  EXPECT_TRUE(firewall_rules().empty());
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  const auto warnings = logs.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  // Only the start is compared, because the parser's own explanation follows it.
  EXPECT_TRUE(warnings[0].starts_with("Failed to parse killswitch state file: ")) << warnings[0];
  EXPECT_EQ(warnings[1],
            "Killswitch state file is unreadable; removing the kill switch's rules and allowing outbound "
            "traffic where it is blocked");
}

TEST_F(StaleKillSwitchStateTest, AForgedRecordOpensNothingAndTheFolderIsTakenBack) {
  // A record that would allow inbound traffic on every profile, in a folder
  // another account could write to or by another account.
  const WindowsFirewallPolicyState open_everything{
      {"AllowInbound", "AllowOutbound"}, {"AllowInbound", "AllowOutbound"}, {"AllowInbound", "AllowOutbound"}};
  // Two ways in which a well-formed record is not the daemon's own: by the folder's permissions
  // and by the file's owner. Each step runs after the record is written, as it alters what is
  // already on disk.
  const std::vector<std::pair<std::string, std::function<void()>>> forgeries = {
      {"folder open to others", [&] { std::filesystem::permissions(state_path().parent_path(), std::filesystem::perms::all); }},
      {"record of another account", [&] { ASSERT_EQ(::chown(state_path().c_str(), 65534, 65534), 0); }},
  };
  // Both rounds share one firewall. The second starts from what the first left, with the public
  // profile at AllowOutbound, and the expected policies still hold because each round blocks
  // outbound traffic anew.
  for (const auto& [name, forge] : forgeries) {
    SCOPED_TRACE(name);
    // Giving a file to another account needs root, so this case is left out for ordinary users.
    if (name == "record of another account" && ::geteuid() != 0) continue;
    leave_enabled_kill_switch(1);
    // Overwrites the record the helper has just written. Had it been honoured, the domain and
    // public profiles would end with AllowInbound.
    ASSERT_TRUE(write_persistent_state(*branding, {true, std::nullopt, 1, 1, open_everything}));
    forge();
    logs.clear();

    cleanup_stale_kill_switch_state(*branding, in_process_netsh());
    EXPECT_EQ(all_profile_policies(),
              (std::vector<std::string>{"BlockInbound,AllowOutbound", "AllowInbound,AllowOutbound",
                                        "BlockInbound,AllowOutbound"}));
    EXPECT_TRUE(firewall_rules().empty());
    EXPECT_FALSE(std::filesystem::exists(state_path()));
    struct stat folder {};
    ASSERT_EQ(::stat(state_path().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    // The mask includes the set-ID and sticky bits, so these must be clear too, leaving access for
    // the owner alone.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(logs.contains(Level::Warn,
                              "Killswitch state file is unreadable; removing the kill switch's rules and allowing "
                              "outbound traffic where it is blocked"));
  }
}

TEST_F(StaleKillSwitchStateTest, StateOfALiveDaemonIsLeftAlone) {
  // The child has to stay alive throughout the clean-up, so it pauses until it is killed below.
  const pid_t twin = ::fork();  // runs this program's own image, like a second daemon
  if (twin == 0) {
    ::pause();
    ::_exit(0);
  }
  leave_enabled_kill_switch(static_cast<std::uint32_t>(twin));

  cleanup_stale_kill_switch_state(*branding, in_process_netsh());
  ::kill(twin, SIGKILL);
  ::waitpid(twin, nullptr, 0);
  EXPECT_EQ(all_profile_policies(), kBlocked);
  // Loopback, DHCP, DHCPv6 and the single API address: the rules the helper added are all still
  // there.
  EXPECT_EQ(firewall_rules().size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(state_path()));
  EXPECT_EQ(logs.messages(Level::Debug),
            std::vector<std::string>{"Killswitch state file exists but PID " + std::to_string(twin) +
                                     " is still running, skipping cleanup"});

  // Without a state file there is nothing to do.
  std::filesystem::remove(state_path());
  logs.clear();
  cleanup_stale_kill_switch_state(*branding, in_process_netsh());
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace halvane::daemon
