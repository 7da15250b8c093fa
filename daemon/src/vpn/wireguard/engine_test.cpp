/*
 * Runs the WireGuard engine through start, monitoring, stop and release, and checks its
 * broadcasts, its status and the interfaces left in the simulated network.json. The fixture owns
 * the context, a manual clock, a thread pool and the event channel; the start, stop and receive
 * helpers hand a coroutine to drive, which pumps the context on the test thread. One receiver
 * serves a whole test, so events must be read in the order they were sent, and an unread one turns
 * up in the next check.
 */
#include "vpn/wireguard/engine.hpp"

#include <gtest/gtest.h>

#include "base/async/test_clock.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/store.hpp"

namespace halvane::daemon {
namespace {

using log::Level;
using winsim::Json;
using Event = WireguardEvent;

constexpr const char* kPrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
constexpr const char* kPeerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr const char* kSecondPeerKey = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=";

// One IPv4 peer with a literal endpoint address. The interface name keeps its default, which the
// tests see as wg0.
WireguardTunnelConfig tunnel_config() {
  WireguardTunnelConfig config;
  config.private_key = kPrivateKey;
  config.address = "10.2.0.2/32";
  config.listen_port = 51000;
  config.dns = {"10.2.0.1"};
  config.peers = {{kPeerKey, std::nullopt, "198.51.100.7:51820", {"0.0.0.0/0"}, 25}};
  return config;
}

// Reads the store anew on each call, so the result is a snapshot. A missing "interfaces" key gives
// an empty object, which lets contains() and empty() work before an adapter was ever created.
Json interfaces() { return winsim::read_state("network.json")->value("interfaces", Json::object()); }

// ASSERT_TRUE returns only from this helper: a failed update marks the test as failed, but the
// calling test runs on.
void edit_network(const std::function<void(Json& interfaces)>& edit) {
  ASSERT_TRUE(winsim::update_state("network.json", [&](Json& doc) -> winsim::Outcome<void> {
    edit(doc["interfaces"]);
    return {};
  }));
}

class WireguardEngineTest : public ::testing::Test {
 protected:
  // Runs the context until `operation` has finished; blocking work it waits for
  // completes on the pool meanwhile. Time moves only through the test clock.
  template <class T>
  T drive(asio::awaitable<T> operation) {
    // Doubles as the finished flag: it stays empty until the operation ends, and for a void
    // operation emplace() sets it without a value.
    std::optional<async::Completed<T>> result;
    // The coroutine takes the operation and the result slot as parameters, not captures. The
    // lambda object dies at the end of this statement, while parameters live on in the coroutine
    // frame. The reference to the local result holds because the loop below does not leave before
    // it is set.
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
    // Without the guard, run_one would return at once whenever only the pool has work, and the
    // loop would spin instead of waiting.
    auto guard = asio::make_work_guard(context_);
    while (!result) {
      // A context that has run out of work stays stopped, for instance after an earlier drive, and
      // would run nothing until restarted.
      context_.restart();
      context_.run_one();  // waits for the next handler, e.g. a finished blocking call
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Waits through drive, so the engine's own tasks advance meanwhile. It returns only once an
  // event arrives, so call it only where one is expected.
  Event next_event() {
    return drive([](async::Broadcast<Event>::Receiver& rx) -> asio::awaitable<Event> {
      auto event = co_await rx.recv();
      co_return *event;
    }(receiver_));
  }

  // Releases the engine and lets its aborted monitor end inside the context,
  // so that no task is left for the context's destructor.
  void TearDown() override {
    manager_.reset();
    async::run_until_idle(context_);
  }

  Status start(WireguardTunnelConfig config) {
    return drive(start_wireguard(manager_, std::move(config), manager_->gate().ticket()));
  }
  void stop() { drive(stop_wireguard(manager_)); }

  // The order of these members matters. They are destroyed in reverse, so the manager goes before
  // the channel, pool, clock and context it was built from, and the sandbox goes last.
  testing::Sandbox sandbox_;
  testing::LogCapture logs_;
  asio::io_context context_;
  async::TestClock clock_{context_};
  asio::thread_pool pool_{2};
  async::Broadcast<Event> events_{128};
  // Subscribed before the manager exists, so no event of a first start can be missed.
  async::Broadcast<Event>::Receiver receiver_ = events_.subscribe();
  std::shared_ptr<WireguardManager> manager_ =
      std::make_shared<WireguardManager>(WireguardRuntime{context_.get_executor(), &pool_, &clock_}, events_);
};

TEST_F(WireguardEngineTest, AStartConnectsAndTheMonitorReportsCountersAndNewerHandshakes) {
  ASSERT_TRUE(start(tunnel_config()));
  EXPECT_EQ(next_event(), Event{Event::InterfaceCreated{"wg0"}});
  EXPECT_EQ(next_event(), Event{Event::PeerAdded{kPeerKey}});
  EXPECT_EQ(next_event(), Event{Event::Connected{}});
  EXPECT_EQ(manager_->status(), ConnectionStatus(Connected{asio::ip::make_address_v4("10.2.0.2"),
                                                           std::nullopt, "198.51.100.7:51820"}));
  EXPECT_EQ(manager_->active_interface(), "wg0");
  EXPECT_EQ(next_event(), (Event{Event::Stats{0, 0, std::nullopt}})) << "the first tick comes at once";

  // The store must change before the clock moves, because the monitor reads the counters when its
  // period elapses.
  edit_network([](Json& interfaces) {
    interfaces["wg0"]["wireguard"]["peers"][0].update(
        {{"rx_bytes", 4096}, {"tx_bytes", 512}, {"last_handshake", 1700000000}});
  });
  clock_.advance(kWireguardStatsPeriod);
  EXPECT_EQ(next_event(), (Event{Event::Stats{4096, 512, 1700000000}}));
  // The handshake event follows the statistics of the same tick. It is due here because the time
  // went from none to 1700000000.
  EXPECT_EQ(next_event(), Event{Event::HandshakeComplete{"primary"}});

  // This tick finds the handshake time unchanged and must send statistics only. A surplus
  // handshake event would sit in the queue ahead of the statistics with 1700000120 and fail that
  // check.
  clock_.advance(kWireguardStatsPeriod);
  EXPECT_EQ(next_event(), (Event{Event::Stats{4096, 512, 1700000000}}));
  edit_network(
      [](Json& interfaces) { interfaces["wg0"]["wireguard"]["peers"][0]["last_handshake"] = 1700000120; });
  clock_.advance(kWireguardStatsPeriod);
  EXPECT_EQ(next_event(), (Event{Event::Stats{4096, 512, 1700000120}}))
      << "no handshake event for an unchanged time";
  EXPECT_EQ(next_event(), Event{Event::HandshakeComplete{"primary"}});

  stop();
  EXPECT_EQ(next_event(), Event{Event::Disconnected{}});
  EXPECT_EQ(manager_->status(), ConnectionStatus(Disconnected{}));
  EXPECT_FALSE(manager_->active_interface());
  EXPECT_FALSE(interfaces().contains("wg0"));
  EXPECT_TRUE(logs_.contains(Level::Info, "Restored DNS to DHCP on interface wg0"));
  EXPECT_EQ(clock_.pending_sleepers(), 0u) << "the monitor ended with the stop";
}

TEST_F(WireguardEngineTest, AVanishedAdapterEndsInDisconnected) {
  ASSERT_TRUE(start(tunnel_config()));
  // With one peer these are InterfaceCreated, PeerAdded, Connected and Stats. Any left unread
  // would come before the Disconnected expected below.
  for (int i = 0; i < 4; ++i) next_event();  // the start's events and the first statistics
  edit_network([](Json& interfaces) { interfaces.erase("wg0"); });
  clock_.advance(kWireguardStatsPeriod);
  EXPECT_EQ(next_event(), Event{Event::Disconnected{}});
  EXPECT_EQ(manager_->status(), ConnectionStatus(Disconnected{}));
  // Losing the adapter changes the status but keeps the interface name; a stop clears it, as the
  // previous test shows.
  EXPECT_EQ(manager_->active_interface(), "wg0");
  EXPECT_TRUE(logs_.contains(Level::Warn, "WireGuard interface disappeared"));
  EXPECT_FALSE(logs_.messages(Level::Warn).empty());
  EXPECT_EQ(clock_.pending_sleepers(), 0u);
}

TEST_F(WireguardEngineTest, AFailedStartReportsTheReasonInTheStatus) {
  WireguardTunnelConfig config = tunnel_config();
  config.address = "10.2.0.2/99";
  auto started = start(config);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().description(), "Invalid tunnel address '10.2.0.2/99'");
  EXPECT_EQ(manager_->status(), ConnectionStatus(ConnectionError{"Invalid tunnel address '10.2.0.2/99'"}));
  EXPECT_TRUE(interfaces().empty());

  // A stop after a failed start still replaces the error status and broadcasts Disconnected. That
  // this is the first event read shows that the failed start broadcast nothing.
  stop();
  EXPECT_EQ(next_event(), Event{Event::Disconnected{}});
  EXPECT_EQ(manager_->status(), ConnectionStatus(Disconnected{}));
  EXPECT_FALSE(logs_.contains(Level::Info, "Stopping WireGuard tunnel on interface wg0"));
}

TEST_F(WireguardEngineTest, AStartWhileUpStopsTheRunningTunnelFirst) {
  ASSERT_TRUE(start(tunnel_config()));
  for (int i = 0; i < 4; ++i) next_event();
  WireguardTunnelConfig second = tunnel_config();
  // A different name lets the checks tell the removal of the old adapter from the creation of the
  // new one.
  second.interface_name = "wg1";
  ASSERT_TRUE(start(second));
  EXPECT_EQ(next_event(), Event{Event::Disconnected{}});
  EXPECT_EQ(next_event(), Event{Event::InterfaceCreated{"wg1"}});
  EXPECT_FALSE(interfaces().contains("wg0"));
  EXPECT_TRUE(interfaces().contains("wg1"));
  stop();
}

TEST_F(WireguardEngineTest, TheKillSwitchTargetTakesAddressAndPortFromTheSamePeer) {
  EXPECT_FALSE(wireguard_kill_switch_target(*manager_));
  WireguardTunnelConfig config = tunnel_config();
  config.peers = {{kPeerKey, std::nullopt, "[2001:db8::1]:51820", {"::/0"}, std::nullopt},
                  {kSecondPeerKey, std::nullopt, "198.51.100.7:4500", {"0.0.0.0/0"}, std::nullopt}};
  ASSERT_TRUE(start(config));
  const EndpointAddresses endpoints = manager_->endpoint_addresses();
  EXPECT_EQ(endpoints.ipv4, std::vector{asio::ip::make_address_v4("198.51.100.7")});
  EXPECT_EQ(endpoints.ipv6, std::vector{asio::ip::make_address_v6("2001:db8::1")});

  const auto target = wireguard_kill_switch_target(*manager_);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->server_ip, asio::ip::make_address("198.51.100.7"));
  EXPECT_EQ(target->server_port, 4500);
  EXPECT_EQ(target->protocol, Protocol::Udp);
  EXPECT_EQ(target->interface_name, "wg0");
  EXPECT_EQ(target->tunnel_addr, asio::ip::make_address("10.2.0.2"));

  // A tunnel without peers still connects, but has no endpoint and therefore no kill switch
  // target.
  config.peers.clear();
  ASSERT_TRUE(start(config));
  EXPECT_EQ(manager_->status(),
            ConnectionStatus(Connected{asio::ip::make_address_v4("10.2.0.2"), std::nullopt, std::nullopt}));
  EXPECT_FALSE(wireguard_kill_switch_target(*manager_));
  stop();
  EXPECT_FALSE(wireguard_kill_switch_target(*manager_));
}

TEST_F(WireguardEngineTest, ReleasingTheEngineRemovesTheInterface) {
  ASSERT_TRUE(start(tunnel_config()));
  ASSERT_TRUE(interfaces().contains("wg0"));
  // The checks follow without running the context, so the removal has to be complete when the
  // release returns. TearDown then resets an already empty pointer.
  manager_.reset();
  EXPECT_FALSE(interfaces().contains("wg0"));
  EXPECT_TRUE(logs_.contains(Level::Info, "Restored DNS to DHCP on interface wg0"));
}

}  // namespace
}  // namespace halvane::daemon
