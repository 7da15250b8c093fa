/*
 * Checks adapter set-up, removal and statistics against a simulated Windows whose state lives in
 * network.json and whose failures are armed through faults.json. The tests call the blocking
 * functions directly, without an engine or a clock, then compare the stored state and the captured
 * log. An adapter exists only while its handle is open, so each test keeps the returned handle for
 * as long as it inspects the interface.
 */
#include "vpn/wireguard/interface_setup.hpp"

#include <gtest/gtest.h>

#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/store.hpp"

namespace halvane::daemon {
namespace {

using log::Level;
using winsim::Json;

constexpr const char* kPrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
constexpr const char* kPeerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr const char* kPresharedKey = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=";

WireguardTunnelConfig tunnel_config() {
  WireguardTunnelConfig config;
  config.private_key = kPrivateKey;
  config.address = "10.2.0.2/32";
  config.listen_port = 51000;
  config.mtu = 1380;
  config.dns = {"10.2.0.1", "not-an-address", "2001:db8::53", "10.2.0.3", "10.2.0.4"};
  config.peers = {{kPeerKey, kPresharedKey, "198.51.100.7:51820", {"0.0.0.0/0", "::/0"}, 25}};
  return config;
}

Json interfaces() { return winsim::read_state("network.json")->value("interfaces", Json::object()); }

// Makes the named call fail with the given Windows error code. The whole document is replaced, so
// arming one fault disarms the previous one.
void inject(const std::string& call, std::uint32_t error) {
  ASSERT_TRUE(winsim::update_state("faults.json", [&](Json& doc) -> winsim::Outcome<void> {
    doc = {{call, {{"error", error}}}};
    return {};
  }));
}

class InterfaceSetupTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
  testing::LogCapture logs_;
};

TEST_F(InterfaceSetupTest, ConfiguresAdapterRoutesAddressMtuStateAndDnsThenRemovesThem) {
  auto api = setup_wireguard_interface("wg0", tunnel_config());
  ASSERT_TRUE(api) << api.error().to_string();

  // Copied while the adapter is up, so the checks below do not depend on later changes to the
  // store.
  const Json wg0 = interfaces()["wg0"];
  // The stored peer has to match field by field. Traffic counters start at zero, and so does
  // last_handshake, which the store uses for no handshake yet.
  const Json expected_peer = {{"public_key", kPeerKey},
                              {"preshared_key", kPresharedKey},
                              {"persistent_keepalive", 25},
                              {"endpoint", "198.51.100.7:51820"},
                              {"allowed_ips", {"0.0.0.0/0", "::/0"}},
                              {"tx_bytes", 0},
                              {"rx_bytes", 0},
                              {"last_handshake", 0}};
  EXPECT_EQ(wg0["wireguard"]["peers"], Json::array({expected_peer}));
  EXPECT_EQ(wg0["wireguard"]["private_key"], kPrivateKey);
  EXPECT_EQ(wg0["wireguard"]["listen_port"], 51000);
  EXPECT_EQ(wg0["wireguard"]["state"], "up");
  // Each allowed IP becomes a route of its own family, here both default routes, with the
  // unspecified address as next hop.
  EXPECT_EQ(wg0["routes"], Json::parse(R"([
      {"destination": "0.0.0.0", "prefix_length": 0, "next_hop": "0.0.0.0", "metric": 5},
      {"destination": "::", "prefix_length": 0, "next_hop": "::", "metric": 5}])"));
  EXPECT_EQ(wg0["addresses"],
            Json::parse(R"([{"address": "10.2.0.2", "prefix_length": 32, "dad_state": "preferred"}])"));
  EXPECT_EQ(wg0["ipv4"], Json::parse(R"({"mtu": 1380, "metric": 0, "automatic_metric": false})"));
  // The MTU is set for IPv6 too, although the tunnel address is IPv4.
  EXPECT_EQ(wg0["ipv6"]["mtu"], 1380);
  // Servers keep their order; IPv6 servers go through the IPv6 context.
  EXPECT_EQ(wg0["dns"]["ipv4"],
            Json::parse(R"({"source": "static", "servers": ["10.2.0.1", "10.2.0.3", "10.2.0.4"]})"));
  EXPECT_EQ(wg0["dns"]["ipv6"], Json::parse(R"({"source": "static", "servers": ["2001:db8::53"]})"));
  // Neither secret key may appear in any record written during the set-up.
  for (const auto& record : logs_.records()) {
    EXPECT_EQ(record.message.find(kPrivateKey), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find(kPresharedKey), std::string::npos) << record.message;
  }

  // Removal works on a slot, so the open handle is moved into one, which then owns it.
  auto slot = std::make_shared<InterfaceSlotState>();
  slot->api = std::move(*api);
  ASSERT_TRUE(remove_wireguard_interface(slot, std::string("wg0")));
  EXPECT_FALSE(slot->api);
  EXPECT_FALSE(interfaces().contains("wg0"));
  EXPECT_TRUE(logs_.contains(Level::Info, "Restored DNS to DHCP on interface wg0"));
  EXPECT_TRUE(remove_wireguard_interface(slot, std::nullopt)) << "an empty slot is no error";
}

TEST_F(InterfaceSetupTest, BadInputIsRefusedBeforeAnyAdapterIsTouched) {
  // Each case spoils one value of an otherwise valid configuration, so the error can come from
  // that value alone.
  struct Case {
    std::function<void(WireguardTunnelConfig&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& c) { c.peers[0].public_key = "short"; }, "Invalid peer public key"},
      {[](auto& c) { c.peers[0].preshared_key = std::string(64, 'x'); }, "Invalid preshared key"},
      {[](auto& c) { c.peers[0].endpoint = "vpn.example.com:51820"; },
       "Invalid endpoint 'vpn.example.com:51820'"},
      {[](auto& c) { c.peers[0].allowed_ips.push_back("10.0.0.0/33"); }, "Invalid allowed IP '10.0.0.0/33'"},
      {[](auto& c) { c.address = "10.2.0.2/40"; }, "Invalid tunnel address '10.2.0.2/40'"},
  };
  for (const Case& c : cases) {
    WireguardTunnelConfig config = tunnel_config();
    c.change(config);
    auto api = setup_wireguard_interface("wg0", config);
    ASSERT_FALSE(api) << c.error;
    // description() gives only the outermost message. Where a parser adds a cause, as for the
    // keys, that cause is not compared.
    EXPECT_EQ(api.error().description(), c.error);
  }
  // A quote or an ampersand could change the meaning of a command line; a slash and an empty name
  // are refused as well.
  for (const char* name : {"wg0\"; calc", "wg0&x", "a/b", ""}) {
    auto api = setup_wireguard_interface(name, tunnel_config());
    ASSERT_FALSE(api) << name;
    EXPECT_EQ(api.error().description(), "Invalid interface name");
  }
  // Checked once after all cases: had any of them got as far as creating an adapter and leaving
  // it, it would show here.
  EXPECT_TRUE(interfaces().empty());
}

TEST_F(InterfaceSetupTest, PlatformFailuresLeaveNothingConfigured) {
  struct Case {
    const char* call;
    std::string error;
  };
  // Only the first call fails before an adapter exists. The others fail during configuration, when
  // the new adapter has to be closed again for the interface list to be empty.
  const Case cases[] = {
      {"WireGuardCreateAdapter", "Failed to create interface"},
      {"WireGuardSetConfiguration", "Failed to configure interface"},
      {"CreateIpForwardEntry2", "Failed to configure interface"},
      {"CreateUnicastIpAddressEntry", "Failed to configure interface"},
      {"GetIpInterfaceEntry", "Failed to configure interface"},
      {"SetIpInterfaceEntry", "Failed to configure interface"},
      {"GetAdaptersAddresses", "Failed to configure interface"},
      {"ConvertInterfaceGuidToLuid", "Failed to configure interface"},
      {"WireGuardSetAdapterState", "Failed to configure interface"},
  };
  for (const Case& c : cases) {
    // Code 5 is the Windows error for denied access.
    inject(c.call, 5);
    auto api = setup_wireguard_interface("wg0", tunnel_config());
    ASSERT_FALSE(api) << c.call;
    EXPECT_EQ(api.error().description(), c.error) << c.call;
    EXPECT_TRUE(interfaces().empty()) << c.call;
  }
  WireguardTunnelConfig config = tunnel_config();
  // This key passes the early checks and fails inside the configuration step. The message names
  // symbol 32, the space, at offset 3, counted from zero in "not a key".
  config.private_key = "not a key";
  auto api = setup_wireguard_interface("wg0", config);
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().to_string(),
            "Failed to configure interface: WireGuard key error: Invalid symbol 32, offset 3.");
  EXPECT_TRUE(interfaces().empty());
}

TEST_F(InterfaceSetupTest, DnsFailuresAreLoggedAndTheSetUpSucceeds) {
  inject("netsh interface ip set dns", 5);
  auto api = setup_wireguard_interface("wg0", tunnel_config());
  ASSERT_TRUE(api);
  EXPECT_TRUE(logs_.contains(Level::Warn,
                             "Failed to configure DNS via netsh: netsh set dns failed: Access is denied."));
  EXPECT_EQ(interfaces()["wg0"]["dns"]["ipv4"]["servers"], Json::array());
  EXPECT_EQ(interfaces()["wg0"]["dns"]["ipv6"]["servers"], Json::array({"2001:db8::53"}));

  inject("netsh interface ip add dns", 5);
  WireguardTunnelConfig config = tunnel_config();
  // The adapter takes its name from the argument below; the set-up does not read this field.
  config.interface_name = "wg1";
  auto second = setup_wireguard_interface("wg1", config);  // kept open: closing takes the adapter down
  ASSERT_TRUE(second);
  EXPECT_TRUE(logs_.contains(Level::Warn, "netsh add dns 10.2.0.3 failed: Access is denied."));
  EXPECT_EQ(interfaces()["wg1"]["dns"]["ipv4"]["servers"], Json::array({"10.2.0.1", "10.2.0.4"}));
}

TEST_F(InterfaceSetupTest, StatisticsSumThePeersAndTakeTheLatestHandshake) {
  WireguardTunnelConfig config = tunnel_config();
  // Any well-formed key that differs from the first peer's will do as a public key here, so the
  // private key constant is reused.
  config.peers.push_back({kPrivateKey, std::nullopt, "[2001:db8::1]:4500", {"10.0.0.0/8"}, std::nullopt});
  auto slot = std::make_shared<InterfaceSlotState>();
  // The slot holds no interface yet, which gives nullopt, not zero counters.
  EXPECT_FALSE(read_wireguard_stats(slot));
  auto api = setup_wireguard_interface("wg0", config);
  ASSERT_TRUE(api);
  slot->api = std::move(*api);
  // The store holds 0 as the handshake time of both peers, and that must read as no handshake.
  EXPECT_EQ(read_wireguard_stats(slot), (WireguardStats{0, 0, std::nullopt}));

  ASSERT_TRUE(winsim::update_state("network.json", [](Json& doc) -> winsim::Outcome<void> {
    Json& peers = doc["interfaces"]["wg0"]["wireguard"]["peers"];
    peers[0].update({{"rx_bytes", 100}, {"tx_bytes", 10}, {"last_handshake", 1700000000}});
    peers[1].update({{"rx_bytes", 5}, {"tx_bytes", 7}, {"last_handshake", 1700000090}});
    return {};
  }));
  // 100 + 5 received and 10 + 7 sent give 105 and 17. The handshake is the later of the two times,
  // not a sum.
  EXPECT_EQ(read_wireguard_stats(slot), (WireguardStats{105, 17, 1700000090}));
}

}  // namespace
}  // namespace halvane::daemon
