/*
 * Runs the interface operations against a simulated Windows whose state lies in JSON documents.
 * Tests open an adapter, configure it and then compare network.json with what was asked for, or
 * edit that document to play the driver's part before reading back. Failures are arranged through
 * faults.json, which names a call and the error it is to return. The shared configuration has one
 * address and one peer, and each test changes just the fields it is about.
 */
#include "daemon/wireguard_api/interface.hpp"

#include <gtest/gtest.h>

#include "testing/support/sandbox.hpp"
#include "winsim/store.hpp"

namespace halvane::wireguard_api {
namespace {

using winsim::Json;

// This key also serves as a second peer's public key below; parse_key accepts any 32 bytes,
// whatever the key is used for.
constexpr const char* kPrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
constexpr const char* kPeerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";

// Plants a fault for one call, replacing an earlier one for the same call and leaving those for
// other calls in place.
void inject(const std::string& call, std::uint32_t error, int nth = 1) {
  ASSERT_TRUE(winsim::update_state("faults.json", [&](Json& doc) -> winsim::Outcome<void> {
    doc[call] = {{"nth", nth}, {"error", error}};
    return {};
  }));
}

// Returns a snapshot, so it must be called again after each change. Without an interfaces entry it
// yields an empty object, which lets contains work before any adapter exists.
Json interfaces() { return winsim::read_state("network.json")->value("interfaces", Json::object()); }

void edit_interface(const std::string& name, const std::function<void(Json&)>& edit) {
  ASSERT_TRUE(winsim::update_state("network.json", [&](Json& doc) -> winsim::Outcome<void> {
    edit(doc["interfaces"][name]);
    return {};
  }));
}

// The key and the allowed IPs are dereferenced unchecked, so they must be valid text. An endpoint
// that does not parse leaves the peer without one.
Peer peer(const char* key, const char* endpoint, std::vector<const char*> allowed) {
  Peer p;
  p.public_key = *parse_key(key);
  p.endpoint = parse_socket_address(endpoint);
  for (const char* ip : allowed) p.allowed_ips.push_back(*parse_ip_addr_mask(ip));
  return p;
}

InterfaceConfiguration configuration(const std::string& name) {
  InterfaceConfiguration config;
  config.name = name;
  config.private_key = kPrivateKey;
  config.addresses = {*parse_ip_addr_mask("10.2.0.2/32")};
  config.port = 51000;
  // Two default routes, one per family, account for the two routes the tests count for this
  // configuration.
  config.peers = {peer(kPeerKey, "198.51.100.7:51820", {"0.0.0.0/0", "::/0"})};
  config.peers[0].persistent_keepalive_interval = 25;
  return config;
}

// GoogleTest builds a new fixture for each test, so each one gets its own sandbox.
class WireguardInterfaceTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
};

TEST_F(WireguardInterfaceTest, ConfiguresAnAdapterAndReadsItBack) {
  auto api = open_or_create_interface("wg-test");
  ASSERT_TRUE(api) << api.error().error.to_string();
  ASSERT_TRUE(configure_interface_nt(*api, configuration("wg-test")));

  const Json adapter = interfaces()["wg-test"];
  EXPECT_EQ(adapter["wireguard"]["state"], "up");
  EXPECT_EQ(adapter["wireguard"]["private_key"], kPrivateKey);
  EXPECT_EQ(adapter["wireguard"]["listen_port"], 51000);
  EXPECT_EQ(adapter["wireguard"]["peers"][0]["endpoint"], "198.51.100.7:51820");
  EXPECT_EQ(adapter["routes"].size(), 2u);
  // The configuration gives no MTU, so 1420 is the default for the family of the last address,
  // here IPv4.
  EXPECT_EQ(adapter["ipv4"]["mtu"], 1420);
  EXPECT_EQ(adapter["ipv4"]["metric"], 0);
  EXPECT_EQ(adapter["ipv4"]["automatic_metric"], false);

  // Stands in for traffic on the running tunnel: counters and a handshake time appear in the state
  // between configuring and reading.
  edit_interface("wg-test", [](Json& entry) {
    entry["wireguard"]["peers"][0]["rx_bytes"] = 1000;
    entry["wireguard"]["peers"][0]["tx_bytes"] = 200;
    entry["wireguard"]["peers"][0]["last_handshake"] = 1700000000;
  });
  auto host = read_interface_host(*api);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->listen_port, 51000);
  EXPECT_EQ(host->private_key->to_base64(), kPrivateKey);
  const Peer& read = host->peers.at(*parse_key(kPeerKey));
  EXPECT_EQ(read.rx_bytes, 1000u);
  EXPECT_EQ(read.tx_bytes, 200u);
  EXPECT_EQ(read.persistent_keepalive_interval, 25);
  EXPECT_EQ(read.endpoint, parse_socket_address("198.51.100.7:51820"));
  // The time passes through the 1601-based file time on its way, so an error in the epoch or the
  // tick size would show here.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*read.last_handshake), 1700000000);
  EXPECT_EQ(read.allowed_ips, configuration("wg-test").peers[0].allowed_ips);

  ASSERT_TRUE(close_interface(*api));
  // Closing must both empty the handle and remove the adapter from the system.
  EXPECT_FALSE(api->adapter);
  EXPECT_FALSE(interfaces().contains("wg-test"));
}

// The first handle stays open while the second one is obtained for the same name, so both refer to
// one adapter.
TEST_F(WireguardInterfaceTest, AnExistingAdapterIsReusedAndItsPeersReplaced) {
  auto first = open_or_create_interface("wg-test");
  ASSERT_TRUE(first && configure_interface_nt(*first, configuration("wg-test")));
  auto second = open_or_create_interface("wg-test");
  ASSERT_TRUE(second);
  InterfaceConfiguration other = configuration("wg-test");
  other.peers = {peer(kPrivateKey, "[2001:db8::1]:4500", {"10.0.0.0/8"})};
  ASSERT_TRUE(configure_interface_nt(*second, other));

  const Json adapter = interfaces()["wg-test"];
  ASSERT_EQ(adapter["wireguard"]["peers"].size(), 1u);
  EXPECT_EQ(adapter["wireguard"]["peers"][0]["endpoint"], "[2001:db8::1]:4500");
  EXPECT_EQ(adapter["routes"].size(), 3u);  // routes are added to what the adapter has
  EXPECT_EQ(adapter["addresses"].size(), 1u);
}

// Checks both sides of the limit: 255 characters pass and 256 are refused.
TEST_F(WireguardInterfaceTest, NamesAreLimitedTo255Units) {
  EXPECT_TRUE(open_or_create_interface(std::string(255, 'a')));
  auto too_long = open_or_create_interface(std::string(256, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().error.to_string(), "name too large (max 256)");
}

// The error carries the key in Base64, the form used in configurations, and not the hex of the
// debug text.
TEST_F(WireguardInterfaceTest, APeerWithoutEndpointIsRefusedWithItsKey) {
  auto api = open_or_create_interface("wg-test");
  InterfaceConfiguration config = configuration("wg-test");
  config.peers[0].endpoint.reset();
  auto configured = configure_interface_nt(*api, config);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().kind, InterfaceErrorKind::MissingPeerEndpoint);
  EXPECT_EQ(configured.error().error.to_string(), std::string("Missing peer endpoint for peer ") + kPeerKey);
}

TEST_F(WireguardInterfaceTest, AnMtuNeedsBothIpFamilies) {
  auto api = open_or_create_interface("wg-test");
  edit_interface("wg-test", [](Json& entry) { entry.erase("ipv6"); });
  InterfaceConfiguration config = configuration("wg-test");
  // With an IPv4 route alone, no route needs the erased IPv6 entry, so the failure comes from
  // setting the MTU.
  config.peers[0].allowed_ips = {*parse_ip_addr_mask("0.0.0.0/0")};
  config.mtu = 1380;
  auto configured = configure_interface_nt(*api, config);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().error.to_string(), "Non-zero return value: 1168");
  // IPv4 is set before IPv6 fails, and its new MTU stays in place after the error.
  EXPECT_EQ(interfaces()["wg-test"]["ipv4"]["mtu"], 1380);
}

TEST_F(WireguardInterfaceTest, DriverAndIpHelperFailuresNameTheCall) {
  struct Case {
    const char* call;
    std::uint32_t error;
    std::string text;
  };
  // Listed calls cover routes, addresses, interface settings and the driver. The IP Helper texts
  // start with the call's name, while the two WireGuard calls give the system text alone.
  const Case cases[] = {
      {"WireGuardSetConfiguration", 87, "The parameter is incorrect. (os error 87)"},
      {"CreateIpForwardEntry2", 5, "CreateIpForwardEntry2: Access is denied. (os error 5)"},
      {"CreateUnicastIpAddressEntry", 5, "CreateUnicastIpAddressEntry: Access is denied. (os error 5)"},
      {"GetIpInterfaceEntry", 1168, "GetIpInterfaceEntry: Element not found. (os error 1168)"},
      {"SetIpInterfaceEntry", 87, "SetIpInterfaceEntry: The parameter is incorrect. (os error 87)"},
      {"WireGuardSetAdapterState", 31, "A device attached to the system is not functioning. (os error 31)"},
  };
  for (const Case& c : cases) {
    // Empties the faults of the round before, so that just the call of this case fails.
    ASSERT_TRUE(winsim::update_state("faults.json", [](Json& doc) -> winsim::Outcome<void> {
      doc = Json::object();
      return {};
    }));
    inject(c.call, c.error);
    auto api = open_or_create_interface("wg-test");
    ASSERT_TRUE(api);
    auto configured = configure_interface_nt(*api, configuration("wg-test"));
    ASSERT_FALSE(configured) << c.call;
    EXPECT_EQ(configured.error().kind, InterfaceErrorKind::WireguardNt);
    EXPECT_EQ(configured.error().error.to_string(), c.text);
    // Destroying the handle closes the adapter, so the next case starts by creating a new one and
    // not from half-applied settings.
    api->adapter.reset();
    EXPECT_FALSE(interfaces().contains("wg-test")) << c.call;
  }
}

// A handle without an adapter, for a name that does not exist: closing still succeeds, while
// reading reports the name it could not find.
TEST_F(WireguardInterfaceTest, ClosingWithoutAdapterTakesDownOnlyWhatThisProcessCreated) {
  WGApi missing{"wg-none", std::nullopt};
  EXPECT_TRUE(close_interface(missing));
  EXPECT_FALSE(read_interface_host(missing));
  EXPECT_EQ(read_interface_host(missing).error().error.to_string(), "Adapter not found: wg-none");
}

}  // namespace
}  // namespace halvane::wireguard_api
