// The WireGuard start request: its limits and its mapping onto the tunnel
// configuration.

#include "ipc/wireguard_handlers.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

proto::WireguardStartRequest request_with_one_peer() {
  return {.private_key = "key",
          .address = "10.2.0.2/32",
          .peers = {{.public_key = "peer", .endpoint = "198.51.100.7:51820", .allowed_ips = {"0.0.0.0/0"}}}};
}

TEST(WireguardRequestLimitsTest, EachLimitAcceptsItsMaximumAndRefusesOneMore) {
  struct Case {
    std::function<void(proto::WireguardStartRequest&, bool over)> set;
    std::string refusal;
  };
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
  request.peers[0].public_key = std::string(300, 'k');
  EXPECT_EQ(wireguard_request_limit_error(request), "Too many peers (max 100)");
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
  EXPECT_EQ(config.peers[0],
            (WireguardTunnelPeer{
                .public_key = "peer", .endpoint = "198.51.100.7:51820", .allowed_ips = {"0.0.0.0/0"}}));
  EXPECT_EQ(
      config.peers[1],
      (WireguardTunnelPeer{.public_key = "second", .preshared_key = "psk", .persistent_keepalive = 25}));

  request.dns.clear();
  request.mtu = 1420;
  request.interface_name = "tunnel";
  const WireguardTunnelConfig other = wireguard_tunnel_config(request, {});
  EXPECT_TRUE(other.dns.empty());
  EXPECT_EQ(other.mtu, 1420u);
  EXPECT_EQ(other.interface_name, "tunnel");
}

}  // namespace
}  // namespace halvane::daemon
