// The WireGuard start request: its limits and its mapping onto the tunnel
// configuration; and a stop that overtakes a start still setting up.

#include "ipc/wireguard_handlers.hpp"

#include <gtest/gtest.h>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "ipc/reconnect_actions.hpp"
#include "testing/support/daemon/firewall_test_support.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/network.hpp"

namespace halvane::daemon {
namespace {

using namespace std::chrono_literals;

// Each call returns a fresh request, so one case's change never reaches the next. It has exactly
// one peer because the cases write through `peers[0]`, and its texts are far below their limits,
// so a refusal comes from the field a case changes.
proto::WireguardStartRequest request_with_one_peer() {
  return {.private_key = "key",
          .address = "10.2.0.2/32",
          .peers = {{.public_key = "peer", .endpoint = "198.51.100.7:51820", .allowed_ips = {"0.0.0.0/0"}}}};
}

TEST(WireguardRequestLimitsTest, EachLimitAcceptsItsMaximumAndRefusesOneMore) {
  // `set` brings one field to its limit, or one past it when `over` is true. `refusal` is the
  // exact text expected past the limit and also labels a failure.
  struct Case {
    std::function<void(proto::WireguardStartRequest&, bool over)> set;
    std::string refusal;
  };
  // text(256, false) has 256 characters and is accepted; text(256, true) has 257 and is refused.
  const auto text = [](std::size_t limit, bool over) { return std::string(limit + (over ? 1 : 0), 'a'); };
  const Case cases[] = {
      {[&](auto& r, bool over) { r.interface_name = text(256, over); },
       "interface_name too long (max 256 chars)"},
      {[&](auto& r, bool over) { r.private_key = text(256, over); }, "private_key too long (max 256 chars)"},
      {[&](auto& r, bool over) { r.address = text(256, over); }, "address too long (max 256 chars)"},
      {[&](auto& r, bool over) { r.dns = text(1024, over); }, "dns too long (max 1024 chars)"},
      {[&](auto& r, bool over) { r.resource_path = text(4096, over); },
       "resource_path too long (max 4096 chars)"},
      {[&](auto& r, bool over) { r.peers.resize(over ? 101 : 100); }, "Too many peers (max 100)"},
      {[&](auto& r, bool over) { r.peers[0].public_key = text(256, over); },
       "Peer public_key too long (max 256 chars)"},
      {[&](auto& r, bool over) { r.peers[0].endpoint = text(256, over); },
       "Peer endpoint too long (max 256 chars)"},
      {[&](auto& r, bool over) { r.peers[0].allowed_ips.push_back(text(256, over)); },
       "Peer allowed_ip too long (max 256 chars)"},
      {[&](auto& r, bool over) { r.listen_port = over ? 65536 : 65535; },
       "listen_port out of range (max 65535)"},
      {[&](auto& r, bool over) { r.peers[0].persistent_keepalive = over ? 65536 : 65535; },
       "Peer persistent_keepalive out of range (max 65535)"},
  };
  for (const Case& c : cases) {
    // In the peers case this list grows to 100 with 99 default peers, so peers whose fields are
    // empty must pass the limits too.
    proto::WireguardStartRequest at_limit = request_with_one_peer();
    c.set(at_limit, false);
    EXPECT_EQ(wireguard_request_limit_error(at_limit), std::nullopt) << c.refusal;
    proto::WireguardStartRequest over = request_with_one_peer();
    c.set(over, true);
    EXPECT_EQ(wireguard_request_limit_error(over), c.refusal);
  }
}

TEST(WireguardRequestLimitsTest, TheFirstBrokenLimitIsReported) {
  proto::WireguardStartRequest request = request_with_one_peer();
  request.peers.resize(101);
  // This key breaks its own limit, but the number of peers is checked before the fields of each
  // peer.
  request.peers[0].public_key = std::string(300, 'k');
  EXPECT_EQ(wireguard_request_limit_error(request), "Too many peers (max 100)");
  // Three limits are now broken at once. The report moves to `dns` because the request's own texts
  // are checked before its peers.
  request.dns = std::string(2000, '1');
  EXPECT_EQ(wireguard_request_limit_error(request), "dns too long (max 1024 chars)");
}

TEST(WireguardTunnelConfigTest, EmptyTextsAndZerosAreAbsentAndDnsKeepsItsNonEmptyEntries) {
  proto::WireguardStartRequest request = request_with_one_peer();
  request.listen_port = 51820;
  request.dns = " 1.1.1.1, 8.8.8.8,, ";
  request.peers.push_back({.public_key = "second", .preshared_key = "psk", .persistent_keepalive = 25});
  const WireguardTunnelConfig config = wireguard_tunnel_config(request, "/folder");

  EXPECT_EQ(config.interface_name, std::nullopt);
  EXPECT_EQ(config.listen_port, 51820);
  EXPECT_EQ(config.mtu, std::nullopt);
  EXPECT_EQ(config.dns, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(config.resource_path, "/folder");
  // Members not named in the expected peer keep their defaults, so this equality also proves that
  // the empty preshared key and the zero keepalive became absent.
  EXPECT_EQ(config.peers[0],
            (WireguardTunnelPeer{
                .public_key = "peer", .endpoint = "198.51.100.7:51820", .allowed_ips = {"0.0.0.0/0"}}));
  EXPECT_EQ(
      config.peers[1],
      (WireguardTunnelPeer{.public_key = "second", .preshared_key = "psk", .persistent_keepalive = 25}));

  // The opposite cases: a cleared `dns` must give an empty list, not one empty entry, and a set
  // MTU and name must now come through.
  request.dns.clear();
  request.mtu = 1420;
  request.interface_name = "tunnel";
  const WireguardTunnelConfig other = wireguard_tunnel_config(request, {});
  EXPECT_TRUE(other.dns.empty());
  EXPECT_EQ(other.mtu, 1420u);
  EXPECT_EQ(other.interface_name, "tunnel");
}

// "command payload" for a success, "command !message" for an error.
std::string describe(const proto::Response& response) {
  // A success with the payload {} reads "wireguard-stop {}"; an error leaves its payload out, and
  // the "!" keeps the two apart in comparisons.
  return response.command + (response.error ? " !" + response.message : " " + response.payload);
}

// Shared by a test and the coroutine that reads for it. Both run on the thread that drives the
// context, so no lock is needed.
struct StreamReader {
  std::vector<std::string> seen;
  bool ended = false;
};

asio::awaitable<void> read_stream(asio::awaitable<ResponseStream> call, std::shared_ptr<StreamReader> reader) {
  // The handler's body first runs at this await; creating the call has no effect on the tunnel.
  ResponseStream stream = co_await std::move(call);
  for (;;) {
    auto item = co_await stream.recv();
    // An empty item means the stream has closed, which is the one way `ended` becomes true.
    if (!item) break;
    reader->seen.push_back(describe(*item));
  }
  reader->ended = true;
}

// The handlers over the whole control-service state, the stand-in driver and
// netsh, and the in-process firewall.
class WireguardHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(resource_path_);
    // The outside world is replaced: netsh runs in-process, each probe succeeds and each name
    // lookup fails, so endpoints in these tests have to be literal addresses.
    auto service = create_vpn_service(
        0, branding_,
        ServiceEnvironment{
            .executor = context_.get_executor(),
            .blocking_pool = &pool_,
            .clock = &clock_,
            .kill_switch_platform = {.netsh = testing_support::in_process_netsh(),
                                     .resolver = [](const std::string&, std::uint16_t)
                                         -> Result<std::vector<asio::ip::address>> { return fail("no DNS here"); }},
            .probe = [](asio::ip::tcp::endpoint) -> asio::awaitable<bool> { co_return true; }});
    ASSERT_TRUE(service);
    service_.emplace(std::move(*service));
    // The handlers work on the same engine, kill switch and reconnect state as `service_`, so a
    // test can call a handler and then inspect the result through `service_`.
    handlers_ = std::make_shared<const ServiceContext>(ServiceContext{
        .openvpn = service_->openvpn,
        .wireguard = service_->wireguard,
        .kill_switch = service_->kill_switch,
        .openvpn_reconnect = service_->openvpn_reconnect,
        .wireguard_reconnect = service_->wireguard_reconnect,
        .openvpn_config = service_->openvpn_config,
        .wireguard_config = service_->wireguard_config,
        .openvpn_cli_reconnect = service_->openvpn_cli_reconnect,
        .wireguard_cli_reconnect = service_->wireguard_cli_reconnect,
        .branding = service_->branding,
        .clock = &clock_,
        .pong_interval = 60s,
        .blocking_pool = &pool_});
  }

  // The order matters: a live tunnel is stopped while the handlers can still serve the call, then
  // the service state and the work guard are released, and the last run lets remaining coroutines
  // finish. `service_` is tested because TearDown also runs after a failed SetUp.
  void TearDown() override {
    if (service_ && service_->wireguard->active_interface()) call(wireguard_stop(handlers_));
    handlers_.reset();
    service_.reset();
    keep_running_.reset();
    async::run_until_idle(context_);
  }

  // Runs the context until `done` holds; false after 20 s of real time.
  bool drive_until(const std::function<bool()>& done) {
    // Measured in real time because nothing in this fixture advances `clock_`; a deadline on that
    // clock would never arrive.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // A stopped context returns from poll() at once without running anything, so the stopped
      // state is cleared first.
      context_.restart();
      if (context_.poll() > 0) continue;
      context_.restart();
      // Nothing was ready, so this waits briefly for work handed back by the pool. The 20 ms bound
      // matters because `done` may look at state that changes without waking this context.
      context_.run_one_for(20ms);
    }
    return true;
  }
  template <class T>
  T finish(asio::awaitable<T> operation) {
    std::optional<async::Completed<T>> result;
    // The lambda captures nothing: its parameters live in the coroutine frame, whereas captures
    // would be gone with the temporary closure at the first suspension.
    async::spawn(
        context_.get_executor(),
        [](asio::awaitable<T> operation, std::optional<async::Completed<T>>& out) -> asio::awaitable<void> {
          out.emplace(co_await std::move(operation));
        }(std::move(operation), result),
        "operation");
    EXPECT_TRUE(drive_until([&] { return result.has_value(); })) << "the operation did not finish";
    // T must be default-constructible: after a time-out the failure is already recorded and the
    // caller gets an empty value.
    return result ? std::move(*result) : T{};
  }

  // Returns without driving the context, so several calls can be opened first and then progress
  // together.
  std::shared_ptr<StreamReader> open(asio::awaitable<ResponseStream> call) {
    auto reader = std::make_shared<StreamReader>();
    async::spawn(context_.get_executor(), read_stream(std::move(call), reader), "reader");
    return reader;
  }
  // For streams that close by themselves, such as a stop. A successful start keeps its stream
  // open, so it is read with open() and until_count() instead.
  std::vector<std::string> call(asio::awaitable<ResponseStream> stream) {
    auto reader = open(std::move(stream));
    EXPECT_TRUE(drive_until([&] { return reader->ended; })) << "the stream did not end";
    return reader->seen;
  }
  // May return more than `count` messages, or fewer if the stream closes early; `ended` is part of
  // the condition so that such a stream does not use up the whole time limit.
  std::vector<std::string> until_count(const std::shared_ptr<StreamReader>& reader, std::size_t count) {
    EXPECT_TRUE(drive_until([&] { return reader->seen.size() >= count || reader->ended; }))
        << "too few messages";
    return reader->seen;
  }

  // Asks the simulated network, not the engine, so it shows what was really left on the machine. A
  // failed listing counts as no adapter.
  static bool has_adapter(const std::string& name) {
    const auto interfaces = winsim::network::interfaces();
    return interfaces && interfaces->contains(name);
  }

  // Complete enough to bring a tunnel up. It names no interface, and the adapter then appears as
  // "wg0".
  proto::WireguardStartRequest request() const {
    return {.private_key = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=",
            .address = "10.2.0.2/32",
            .dns = "1.1.1.1, 8.8.8.8",
            .peers = {{.public_key = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=",
                       .endpoint = "198.51.100.7:51820",
                       .allowed_ips = {"0.0.0.0/0"}}},
            .resource_path = resource_path_.string()};
  }

  // Members are destroyed in reverse order, so the clock, pool and service go before the context
  // they use. `sandbox_` must precede `resource_path_`, which is built from it.
  testing::Sandbox sandbox_;
  testing::LogCapture logs_;
  asio::io_context context_;
  // Keeps the context from stopping when the only work left is on the pool.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ = asio::make_work_guard(context_);
  async::TestClock clock_{context_};
  asio::thread_pool pool_{2};
  std::shared_ptr<const Branding> branding_ = std::make_shared<const Branding>(load_branding());
  std::optional<VpnService> service_;
  std::shared_ptr<const ServiceContext> handlers_;
  const std::filesystem::path resource_path_ = sandbox_.program_data() / "Halvane" / "tunnel";
};

TEST_F(WireguardHandlersTest, AStopDuringTheSetUpCancelsTheStartAndRemovesTheAdapterBeforeItAnswers) {
  // Enabled beforehand so that the stop also has to deal with an active kill switch, whose status
  // is checked below.
  ASSERT_TRUE(finish(service_->kill_switch->enable_kill_switch_with_domains(
      kill_switch_config_without_vpn({}, false))));
  // The adapter is up and routed; its DNS servers take a while.
  testing_support::write_faults(R"({"netsh interface ip set dns": {"delay_ms": 1500}})");
  auto start = open(wireguard_start(handlers_, request()));
  // The adapter exists but the 1.5 s DNS step is still ahead, so the stop below lands in the
  // middle of the set-up.
  ASSERT_TRUE(drive_until([] { return has_adapter("wg0"); }));

  EXPECT_EQ(call(wireguard_stop(handlers_)), std::vector<std::string>{"wireguard-stop {}"});
  EXPECT_FALSE(has_adapter("wg0")) << "gone when the stop answers";
  // No "wireguard-started" may come between these two: the start was cancelled before the tunnel
  // was up.
  EXPECT_EQ(until_count(start, 2), (std::vector<std::string>{"wireguard-status {}",
                                                             "wireguard-error !WireGuard start cancelled by a stop"}));
  EXPECT_EQ(service_->wireguard->status(), ConnectionStatus(Disconnected{}));
  EXPECT_EQ(service_->wireguard->active_interface(), std::nullopt);
  EXPECT_EQ(service_->wireguard_reconnect->reconnect_state().kind, ReconnectState::Kind::UserDisconnected);
  EXPECT_EQ(service_->kill_switch->read_kill_switch_status().vpn_server, std::nullopt);

  const ReconnectCallback reconnect = wireguard_reconnect_callback(
      service_->wireguard, service_->kill_switch, service_->wireguard_config, service_->wireguard_reconnect);
  // The stop left the state UserDisconnected, so the callback has to decline even though it holds
  // everything a reconnect needs.
  EXPECT_FALSE(finish(reconnect()));
  EXPECT_FALSE(has_adapter("wg0")) << "a reconnect never brings back a stopped tunnel";

  testing_support::write_faults("{}");
  auto again = open(wireguard_start(handlers_, request()));
  // Index 2 is the third message, after "wireguard-status" and "wireguard-started".
  EXPECT_EQ(until_count(again, 3).at(2), "wireguard-connected {}") << "the next start comes up";
  EXPECT_TRUE(has_adapter("wg0"));
  // The same callback now succeeds, so the new start has lifted the user's stop.
  EXPECT_TRUE(finish(reconnect())) << "and may be restored";
}

TEST_F(WireguardHandlersTest, OverlappingStartsLeaveOneTunnel) {
  auto first = open(wireguard_start(handlers_, request()));
  auto named = request();
  named.interface_name = "wg1";
  // Neither start has been driven to completion yet, so the two overlap. The different name shows
  // afterwards which tunnel survived.
  auto second = open(wireguard_start(handlers_, named));
  EXPECT_EQ(until_count(first, 3).at(2), "wireguard-connected {}");
  EXPECT_EQ(until_count(second, 3).at(2), "wireguard-connected {}");
  // Unequal booleans mean exactly one adapter exists: two left behind or none would both fail.
  // Which one wins is left open.
  EXPECT_NE(has_adapter("wg0"), has_adapter("wg1")) << "the later start replaced the earlier tunnel";
  EXPECT_EQ(service_->wireguard->active_interface(), has_adapter("wg0") ? "wg0" : "wg1");
}

}  // namespace
}  // namespace halvane::daemon
