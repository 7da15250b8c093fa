#include "vpn/openvpn/config_file.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

std::vector<std::string> v4(const RemoteAddresses& a) {
  std::vector<std::string> out;
  for (const auto& x : a.ipv4) out.push_back(x.to_string());
  return out;
}
std::vector<std::string> v6(const RemoteAddresses& a) {
  std::vector<std::string> out;
  for (const auto& x : a.ipv6) out.push_back(x.to_string());
  return out;
}

TEST(OpenVpnConfigFile, RemoteAddressesComeFromLinesThatStartWithRemoteAndNameAnAddress) {
  struct Case {
    std::string text;
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
  };
  const std::vector<Case> cases = {
      {"remote 10.0.0.1 1194\nremote 10.0.0.2\nremote 10.0.0.1", {"10.0.0.1", "10.0.0.2", "10.0.0.1"}, {}},
      {"remote vpn.example.com 1194\n", {}, {}},
      {"  remote 10.0.0.1\n\tremote 10.0.0.2", {}, {}},
      {"remote 2001:db8::1 443\nremote fe80::1%eth0\nremote ::1", {}, {"2001:db8::1", "::1"}},
      {"remote 999.1.1.1\nremote 01.2.3.4", {}, {}},
      {"remote\t10.0.0.9\nremote-random\n", {"10.0.0.9"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto addresses = parse_remote_addresses(c.text);
    EXPECT_EQ(v4(addresses), c.ipv4);
    EXPECT_EQ(v6(addresses), c.ipv6);
  }
}

TEST(OpenVpnConfigFile, PortAndProtocolFollowTheLastLineThatNamesThem) {
  struct Case {
    std::string text;
    ServerEndpoint expected;
  };
  const std::vector<Case> cases = {
      {"", {1194, Protocol::Udp}},
      {"remote 10.0.0.1 443 tcp\nproto udp\n", {443, Protocol::Udp}},
      {"proto tcp-client\nremote 10.0.0.1 8443\n", {8443, Protocol::Tcp}},
      {"remote 10.0.0.1 443 TCP6\r\n", {443, Protocol::Tcp}},
      {"remote 10.0.0.1 99999 tcp4\n", {1194, Protocol::Tcp}},
      {"  remote 10.0.0.1 53 udp  \n", {53, Protocol::Udp}},
      {"remote\t10.0.0.1 443 tcp\nproto\ttcp\n", {1194, Protocol::Udp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port_and_protocol(c.text), c.expected);
  }
}

TEST(OpenVpnConfigFile, RefusesScriptsPluginsAndNestedConfigurations) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"client\nup /tmp/x.sh\n",
       "Config refused: \"up\" on line 2 would make OpenVPN run a script or load a plugin"},
      {"--route-up x",
       "Config refused: \"route-up\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"\"down\" x", "Config refused: \"down\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"plugin lib.so",
       "Config refused: \"plugin\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"TLS-VERIFY x",
       "Config refused: \"tls-verify\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"script-security 2", "Config refused: \"script-security\" on line 1 would let OpenVPN run scripts"},
      {"script-security", "Config refused: \"script-security\" on line 1 would let OpenVPN run scripts"},
      {"config other.ovpn", "Config refused: \"config\" on line 1 would load another configuration file"},
      // OpenVPN reads escapes, quotes and "setenv opt" before it looks at the option's name.
      {"plu\\gin evil.so",
       "Config refused: \"plugin\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"\"u\\p\" x", "Config refused: \"up\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"'--plugin' evil.so",
       "Config refused: \"plugin\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"setenv opt plugin evil.so",
       "Config refused: \"plugin\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"script-security \"2\"", "Config refused: \"script-security\" on line 1 would let OpenVPN run scripts"},
      {"script-security \\1\\0", "Config refused: \"script-security\" on line 1 would let OpenVPN run scripts"},
      {std::string("up\0 junk", 8), "Config refused: \"up\" on line 1 would make OpenVPN run a script or load a plugin"},
      {"con\\fig other.ovpn", "Config refused: \"config\" on line 1 would load another configuration file"},
      {"win-sys C:\\Users\\Public",
       "Config refused: \"win-sys\" on line 1 would make OpenVPN run system tools from another folder"},
  };
  for (const auto& [text, message] : refused) {
    const auto checked = check_config_safety(text);
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error().description(), message);
  }
  for (const std::string text :
       {"client\nremote 10.0.0.1\n# up x\n; plugin y\nscript-security 1\nscript-security 0\n",
        "upx 1\nauth-user-pass\n<ca>\nupdate\n</ca>\n", "setenv opt block-outside-dns\nsetenv UP x\n",
        "remote 10.0.0.1 #up x\n\\#up x\n", "win-sys env\n"}) {
    EXPECT_TRUE(check_config_safety(text)) << text;
  }
}

}  // namespace
}  // namespace halvane::daemon
