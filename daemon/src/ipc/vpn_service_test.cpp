// The control service's state as built at start-up: the kill switch's
// clean-up when the state is released, the reconnect actions, the probe
// endpoints, and the start streams' reconnect reports.

#include "ipc/vpn_service.hpp"

#include <gtest/gtest.h>

#include "base/async/test_clock.hpp"
#include "ipc/event_forwarding.hpp"
#include "ipc/killswitch_handlers.hpp"
#include "ipc/reconnect_actions.hpp"
#include "ipc/wireguard_handlers.hpp"
#include "testing/support/daemon/firewall_test_support.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using log::Level;
using namespace testing_support;

constexpr const char* kPrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
constexpr const char* kPeerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";

WireguardTunnelConfig tunnel_config() {
  WireguardTunnelConfig config;
  config.private_key = kPrivateKey;
  config.address = "10.2.0.2/32";
  config.peers = {{kPeerKey, std::nullopt, "198.51.100.7:51820", {"0.0.0.0/0"}, std::nullopt}};
  return config;
}

class VpnServiceTest : public ::testing::Test {
 protected:
  VpnServiceTest() {
    // The list covers the cases of the address lookup: a literal, two names that share an address,
    // a repeated literal and a name without an answer.
    branding->api_domains = {"10.0.0.1", "a.example", "b.example", "10.0.0.1", "gone.example"};
  }

  // One test calls this a second time after releasing the service, so it must work whenever
  // `service_` is empty, not just on a fresh fixture.
  void SetUp() override {
    // The resolver below captures this map by value, since the lookup runs on a pool thread and
    // may come after SetUp has returned and its locals are gone.
    const std::map<std::string, std::vector<asio::ip::address>> answers{
        {"a.example", {asio::ip::make_address("192.0.2.1")}},
        {"b.example", {asio::ip::make_address("192.0.2.1"), asio::ip::make_address("2001:db8::1")}}};
    auto service = create_vpn_service(
        0, branding,
        ServiceEnvironment{
            .executor = context_.get_executor(),
            .blocking_pool = &pool_,
            .clock = &clock_,
            .kill_switch_platform = {.netsh = in_process_netsh(),
                                     .resolver = [answers](const std::string& host, std::uint16_t)
                                         -> Result<std::vector<asio::ip::address>> {
                                       const auto found = answers.find(host);
                                       // gone.example and c.example end up here and are reported
                                       // as an error, not as an empty list.
                                       if (found == answers.end()) return fail("no such host");
                                       return found->second;
                                     }},
            .probe = [](asio::ip::tcp::endpoint) -> asio::awaitable<bool> { co_return true; }});
    ASSERT_TRUE(service);
    service_.emplace(std::move(*service));
  }

  void TearDown() override {
    // The service goes first, then the context is run so that the tasks that end with their
    // managers can finish while the clock, the pool and the context still exist.
    service_.reset();
    async::run_until_idle(context_);
  }

  // Runs the context until `operation` has finished.
  template <class T>
  T drive(asio::awaitable<T> operation) {
    // The coroutine fills this when the operation is done, for a void operation too, so the loop
    // below has one condition for both kinds.
    std::optional<async::Completed<T>> result;
    // The lambda captures nothing and takes both values as parameters on purpose: parameters are
    // kept in the coroutine's frame, whereas captures would live in the temporary lambda object
    // and be gone at the first resumption.
    async::spawn(
        context_.get_executor(),
        [](asio::awaitable<T> operation,
           std::optional<async::Completed<T>>& result) -> asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            result.emplace();
          } else {
            result.emplace(co_await std::move(operation));
          }
        }(std::move(operation), result),
        "test");
    // While the operation waits for a pool thread the context has no work of its own; the guard
    // makes run_one block until the answer is posted instead of returning at once. Nothing here
    // advances `clock_`, so an operation that sleeps on it would never finish.
    auto guard = asio::make_work_guard(context_);
    while (!result) {
      // An earlier run may have left the context stopped, and run_one does nothing until restart
      // clears that state.
      context_.restart();
      context_.run_one();
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  void enable_kill_switch() {
    ASSERT_TRUE(drive(
        service_->kill_switch->enable_kill_switch_with_domains(kill_switch_config_without_vpn({}, true))));
    // Checked here so that a later change of the policy in a test is known to start from blocked
    // outbound traffic.
    ASSERT_EQ(profile_policy("public"), "BlockInbound,BlockOutbound");
  }

  // The reconnect managers, configuration slots and command-line controllers stay null in this
  // context, so it fits only handlers that do not touch them, such as the status request and the
  // building of a kill switch configuration.
  std::unique_ptr<ServiceContext> context() {
    return std::unique_ptr<ServiceContext>(new ServiceContext{.openvpn = service_->openvpn,
                                                              .wireguard = service_->wireguard,
                                                              .kill_switch = service_->kill_switch,
                                                              .branding = service_->branding,
                                                              .clock = &clock_,
                                                              .pong_interval = {}});
  }

  // Builds the action afresh and calls it directly, so the result is seen at once, without the
  // manager's loop, its delays or its probes.
  bool reconnect_wireguard() {
    return drive(wireguard_reconnect_callback(service_->wireguard, service_->kill_switch,
                                              service_->wireguard_config, service_->wireguard_reconnect)());
  }

  testing::Sandbox sandbox_;
  testing::LogCapture logs_;
  // The clock is built on the context and so comes after it. Members are destroyed in reverse
  // order: the service first, then the pool, whose destructor joins its threads before the clock
  // and the context go.
  asio::io_context context_;
  async::TestClock clock_{context_};
  asio::thread_pool pool_{2};
  std::shared_ptr<Branding> branding = std::make_shared<Branding>(load_branding());
  std::optional<VpnService> service_;
};

TEST_F(VpnServiceTest, ReleasingTheStateRestoresTheFirewallUnlessTheKillSwitchIsKeptInForce) {
  enable_kill_switch();
  // No explicit disable is made: dropping the last owner of the kill switch is what has to open
  // outbound traffic and delete the rules. An owner left behind in a reconnect callback would make
  // the next check fail.
  service_.reset();
  EXPECT_EQ(profile_policy("public"), "BlockInbound,AllowOutbound")
      << "the reconnect actions do not keep the kill switch alive";
  EXPECT_TRUE(rule_names().empty());
  EXPECT_TRUE(logs_.contains(Level::Info, "Killswitch cleanup completed on drop"));

  SetUp();
  enable_kill_switch();
  // With this call the release leaves policy and rules as they are, the opposite of the first half
  // of the test.
  service_->kill_switch->keep_in_force_on_release();
  service_.reset();
  EXPECT_EQ(profile_policy("public"), "BlockInbound,BlockOutbound");
  EXPECT_FALSE(rule_names().empty());
}

TEST_F(VpnServiceTest, ProbeEndpointsAreTheApiDomainsAddressesInOrderOfFirstAppearance) {
  // The lookup finishes on a pool thread, so the context must stay ready to receive the answer,
  // one handler at a time, until the endpoints show up.
  auto guard = asio::make_work_guard(context_);
  // OpenVPN's manager is served before WireGuard's, so once this one has its endpoints the other
  // has them as well and both can be compared below.
  while (service_->wireguard_reconnect->probe_endpoints().empty()) {
    context_.restart();
    context_.run_one();
  }
  const std::vector<asio::ip::tcp::endpoint> expected{{asio::ip::make_address("10.0.0.1"), 443},
                                                      {asio::ip::make_address("192.0.2.1"), 443},
                                                      {asio::ip::make_address("2001:db8::1"), 443}};
  EXPECT_EQ(service_->wireguard_reconnect->probe_endpoints(), expected);
  EXPECT_EQ(service_->openvpn_reconnect->probe_endpoints(), expected);
}

TEST_F(VpnServiceTest, AReconnectWithoutACachedConfigFails) {
  EXPECT_FALSE(reconnect_wireguard());
  EXPECT_TRUE(logs_.contains(Level::Warn, "WireGuard reconnect requested without cached config"));
  EXPECT_FALSE(drive(openvpn_reconnect_callback(service_->openvpn, service_->kill_switch,
                                                service_->openvpn_config, service_->openvpn_reconnect)()));
  EXPECT_TRUE(logs_.contains(Level::Warn, "OpenVPN reconnect requested without cached config"));
}

TEST_F(VpnServiceTest, AReconnectPointsAnEnabledKillSwitchAtTheServerAndProbesIt) {
  const asio::ip::tcp::endpoint server{asio::ip::make_address("198.51.100.7"), 51820};
  // Counts instead of just finding the server, so a second entry would show; the API addresses may
  // or may not have arrived in the same list by then and are left out of the count.
  const auto count_server = [&] {
    const auto probes = service_->wireguard_reconnect->probe_endpoints();
    return std::count(probes.begin(), probes.end(), server);
  };
  // Fills the slot as a successful start would, which is what lets the action go beyond the
  // missing-configuration case.
  drive(service_->wireguard_config->write(tunnel_config()));

  ASSERT_TRUE(reconnect_wireguard());
  EXPECT_EQ(count_server(), 0) << "kill switch off: nothing to follow";

  enable_kill_switch();
  ASSERT_TRUE(reconnect_wireguard());
  EXPECT_EQ(count_server(), 1);
  EXPECT_EQ(service_->kill_switch->read_kill_switch_status().vpn_server, server.address());

  // A repeated reconnect to the same server must leave the endpoint list with a single entry for
  // it.
  ASSERT_TRUE(reconnect_wireguard());
  EXPECT_EQ(count_server(), 1) << "added once";
  // The tunnel is taken down while the context can still be driven, before TearDown releases the
  // engine.
  drive(stop_wireguard(service_->wireguard));
}

TEST_F(VpnServiceTest, AKillSwitchRequestAddsNewDomainsOnceAndFollowsTheWireguardServer) {
  const proto::KillSwitchEnableRequest request{.allow_lan = true,
                                               .extra_api_domains = {"a.example", "c.example", "c.example"}};
  const std::vector<std::string> domains{"10.0.0.1", "a.example",    "b.example",
                                         "10.0.0.1", "gone.example", "c.example"};
  EXPECT_EQ(kill_switch_request_config(*context(), request), kill_switch_config_without_vpn(domains, true));
  EXPECT_TRUE(logs_.contains(Level::Info, "No active VPN — kill switch will block all traffic"));

  // A start needs a ticket from the gate, and it counts only while no stop has withdrawn it; here
  // none comes in between.
  const StartGate::Ticket ticket = service_->wireguard->gate().ticket();
  ASSERT_TRUE(drive(start_wireguard(service_->wireguard, tunnel_config(), ticket)));
  const KillSwitchConfig config = kill_switch_request_config(*context(), request);
  EXPECT_EQ(config.vpn_server, asio::ip::make_address("198.51.100.7"));
  EXPECT_EQ(config.vpn_port, 51820);
  EXPECT_EQ(config.vpn_interface, "wg0");
  EXPECT_TRUE(logs_.contains(Level::Info, "Active VPN detected: 198.51.100.7:51820 (Udp)"));
  drive(stop_wireguard(service_->wireguard));
}

TEST_F(VpnServiceTest, AFailedWireguardTunnelDoesNotCountAsRunning) {
  // Creating the adapter fails, so the start returns an error and the engine is left in its error
  // state, which the status request then has to report as not running.
  write_faults(R"({"WireGuardCreateAdapter": {"times": 0, "error": 5}})");
  const StartGate::Ticket ticket = service_->wireguard->gate().ticket();
  ASSERT_FALSE(drive(start_wireguard(service_->wireguard, tunnel_config(), ticket)));
  ResponseStream stream = wireguard_status(*context());
  auto status = stream.try_recv();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->command, "wireguard-status");
  // Only the beginning of the status text is compared, so the test does not depend on the wording
  // of the platform's error.
  EXPECT_NE(status->payload.find("\"running\":false,\"status\":\"Error { message: "), std::string::npos)
      << status->payload;
}

TEST_F(VpnServiceTest, TheReconnectForwarderReportsEachEntryIntoFailedOnce) {
  auto& manager = service_->wireguard_reconnect;
  auto [sender, stream] = ResponseChannel::bounded(8);
  // Set before the forwarder is spawned, so that the forwarder finds Failed as the state it starts
  // from and not as a change.
  manager->set_reconnect_state(ReconnectState::failed());
  spawn_reconnect_event_forwarder(context_.get_executor(), sender, manager, kWireguardProtocolWord);
  async::run_until_idle(context_);
  EXPECT_FALSE(stream.try_recv()) << "a Failed state current at the start is not new";

  // Leaving Failed is what makes the next Failed a new entry; the context runs after each step so
  // that the forwarder sees the states one by one.
  manager->set_reconnect_state(ReconnectState::idle());
  async::run_until_idle(context_);
  manager->set_reconnect_state(ReconnectState::failed());
  async::run_until_idle(context_);
  manager->set_reconnect_state(ReconnectState::failed());
  async::run_until_idle(context_);

  // One report is taken here for the two Failed states published after idle, and the last check
  // shows that no second one is queued.
  auto report = stream.try_recv();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->command, "vpn-reconnect-failed");
  EXPECT_TRUE(report->success);
  EXPECT_EQ(
      report->payload,
      "{\"action\":\"request-new-server-config\",\"attempt\":0,\"max_attempts\":5,\"protocol\":\"wireguard\","
      "\"reason\":\"reconnect-failed\"}");
  EXPECT_FALSE(stream.try_recv()) << "Failed published again is no new entry";
}

TEST_F(VpnServiceTest, TheForwarderOfADroppedStreamEndsAtTheNextChange) {
  auto& manager = service_->wireguard_reconnect;
  // The service may hold receivers of its own, so the test counts relative to this number and not
  // from zero.
  const std::size_t idle_receivers = manager->state_receiver_count();
  for (int start = 0; start < 3; ++start) {
    // The stream ends with each pass of the loop while its forwarder goes on waiting, as when a
    // client leaves without a stop request.
    auto [sender, stream] = ResponseChannel::bounded(8);
    spawn_reconnect_event_forwarder(context_.get_executor(), std::move(sender), manager,
                                    kWireguardProtocolWord);
    async::run_until_idle(context_);
  }
  EXPECT_EQ(manager->state_receiver_count(), idle_receivers + 3) << "the forwarders wait for a change";
  // The reset publishes a change, which wakes the three forwarders; finding their streams gone,
  // they end and give back their receivers.
  manager->reset_reconnect();
  async::run_until_idle(context_);
  EXPECT_EQ(manager->state_receiver_count(), idle_receivers) << "every client dropped its stream";
}

TEST_F(VpnServiceTest, IdleAndStoppedCommandLineStatusesNeverReachTheClient) {
  auto& controller = service_->wireguard_cli_reconnect;
  auto [sender, stream] = ResponseChannel::bounded(8);
  spawn_cli_event_forwarder(context_.get_executor(), sender, controller, kWireguardProtocolWord);
  controller->reset_cli_watcher();
  async::run_until_idle(context_);
  controller->stop_cli_watcher();
  async::run_until_idle(context_);
  // Shows that the status really did change, so the empty stream means that the forwarder held
  // these statuses back.
  EXPECT_EQ(controller->status(), CliReconnectStatus::stopped());
  EXPECT_FALSE(stream.try_recv());
}

}  // namespace
}  // namespace halvane::daemon
