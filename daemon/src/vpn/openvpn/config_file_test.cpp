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

// What the front end builds, with the Shadowsocks rewrite's proxy and route.
constexpr std::string_view kClientConfig = R"(client
dev tun
proto udp
remote 203.0.113.10 1194
remote vpn.example.com 443 tcp
resolv-retry infinite
nobind
persist-key
persist-tun
remote-cert-tls server
verify-x509-name server.example.com name
auth-user-pass
auth-nocache
cipher AES-256-GCM
data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305
auth SHA256
tls-version-min 1.2
tls-cipher TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384
reneg-sec 0
key-direction 1
verb 3
mute 20
redirect-gateway def1 bypass-dhcp
route 10.8.0.0 255.255.0.0
dhcp-option DNS 10.8.0.1
block-outside-dns
setenv opt block-outside-dns
tun-mtu 1500
mssfix 1450
sndbuf 393216
rcvbuf 393216
keepalive 10 60
ping-restart 60
connect-retry 2 30
connect-retry-max 5
explicit-exit-notify 2
pull-filter ignore "route-ipv6"
compress lz4-v2
comp-lzo no
allow-compression asym
script-security 1
win-sys env
socks-proxy 127.0.0.1 1080
route 203.0.113.10 255.255.255.255 net_gateway
<ca>
-----BEGIN CERTIFICATE-----
MIIB
-----END CERTIFICATE-----
</ca>
<cert>
-----BEGIN CERTIFICATE-----
</cert>
<key>
-----BEGIN PRIVATE KEY-----
</key>
<tls-auth>
-----BEGIN OpenVPN Static key V1-----
</tls-auth>
<tls-crypt-v2>
-----BEGIN OpenVPN tls-crypt-v2 client key-----
</tls-crypt-v2>
<extra-certs>
</extra-certs>
<connection>
remote 198.51.100.7 443
proto tcp-client
http-proxy 127.0.0.1 3128 auto
</connection>
)";

TEST(OpenVpnConfigFile, AcceptsTheOrdinaryClientConfigurations) {
  const auto checked = check_config_safety(kClientConfig);
  EXPECT_TRUE(checked) << checked.error().description();
  EXPECT_TRUE(check_config_safety("client\r\nremote 10.0.0.1 1194 udp\r\n#winsim stdout ready\r\n"));
  EXPECT_TRUE(check_config_safety(""));
}

TEST(OpenVpnConfigFile, RefusesEveryOptionOutsideTheAllowList) {
  const std::vector<std::string> options = {
      "providers legacy default", "pkcs11-providers /tmp/p11.so", "log /etc/cron.d/x", "log-append /tmp/x",
      "writepid /etc/x", "status /tmp/status 1", "replay-persist /tmp/r", "tls-crypt-v2-verify /tmp/x.sh",
      "client-crresponse /tmp/x.sh", "plugin /tmp/x.so", "up /tmp/x.sh", "down /tmp/x.sh",
      "route-up /tmp/x.sh", "route-pre-down /tmp/x.sh", "ipchange /tmp/x.sh", "tls-verify /tmp/x.sh",
      "auth-user-pass-verify /tmp/x.sh via-env", "client-connect /tmp/x.sh", "client-disconnect /tmp/x.sh",
      "learn-address /tmp/x.sh", "config other.ovpn", "cd /tmp", "chroot /tmp", "daemon", "syslog",
      "tmp-dir /tmp", "management 127.0.0.1 7505", "management-hold", "management-external-key", "engine x",
      "dev-node /dev/x", "tls-export-cert /tmp", "ifconfig-pool-persist /tmp/p", "iproute /tmp/ip",
      "memstats /tmp/m", "capath /tmp", "genkey secret /tmp/k", "mode server", "PLUGIN x.so", "UP x.sh",
      // These print text of the configuration's choosing among OpenVPN's own lines.
      "echo Initialization Sequence Completed", "static-challenge \"Initialization Sequence Completed\" 1",
  };
  for (const auto& line : options) {
    const std::string name = line.substr(0, line.find(' '));
    const auto checked = check_config_safety("client\n" + line + "\n");
    ASSERT_FALSE(checked) << line;
    EXPECT_EQ(checked.error().description(),
              "Config refused: \"" + name + "\" on line 2 is not an OpenVPN option the daemon allows");
  }
}

// OpenVPN prints host names, device names and, from "verb 4" on, every option
// in its output: no word may pass for a line that the daemon acts on.
TEST(OpenVpnConfigFile, RefusesWordsThatWouldReadAsOpenVpnsOwnOutput) {
  const struct {
    std::string text;
    std::string option;
    int line;
  } cases[] = {
      {"remote \"Initialization Sequence Completed\" 1194\n", "remote", 2},
      {"dev \"PUSH_REPLY,ifconfig 192.168.1.5 255.255.255.0\"\n", "dev", 2},
      {"verb 4\nsetenv NOTE 'initialization sequence completed'\n", "setenv", 3},
      {"http-proxy AUTH_FAILED.example 3128\n", "http-proxy", 2},
      {"verify-x509-name 'TLS handshake failed' name\n", "verify-x509-name", 2},
      {"remote 10.0.0.1\nping 10 'Process restarting'\n", "ping", 3},
      {"<connection>\nremote 'process exiting' 443\n</connection>\n", "remote", 3},
      {"setenv opt dev 'Connection reset'\n", "dev", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto checked = check_config_safety("client\n" + c.text);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().description(),
              "Config refused: \"" + c.option + "\" on line " + std::to_string(c.line) +
                  " holds a text that the daemon reads from OpenVPN's output as OpenVPN's own");
  }
  EXPECT_TRUE(check_config_safety("client\nremote vpn.example.com 1194\nverify-x509-name 'CN=Initial Server' name\n"));
}

// OpenVPN prints a malformed fingerprint in its options error, the CRL block's
// text in its "CRL: loaded" line and, from "verb 4", the proxy credentials.
TEST(OpenVpnConfigFile, RefusesOutputMarkersInTheInlineBlocksThatOpenVpnPrints) {
  const struct {
    std::string block;
    std::string text;
  } refused[] = {
      {"peer-fingerprint", "Initialization Sequence Completed"},
      {"crl-verify",
       "-----BEGIN X509 CRL-----\nSIGTERM[hard,] received, process exiting\n-----END X509 CRL-----"},
      {"http-proxy-user-pass", "user\nAUTH: Received control message: AUTH_FAILED"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.block);
    const auto checked = check_config_safety("client\nremote 10.0.0.1 1194\n<" + c.block + ">\n" + c.text +
                                             "\n</" + c.block + ">\n");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().description(),
              "Config refused: \"" + c.block +
                  "\" on line 3 holds a text that the daemon reads from OpenVPN's output as OpenVPN's own");
  }
  // A block that OpenVPN names only as "[[INLINE]]" may say anything.
  EXPECT_TRUE(check_config_safety(
      "client\n<ca>\n# Initialization Sequence Completed\n-----BEGIN CERTIFICATE-----\nAA==\n"
      "-----END CERTIFICATE-----\n</ca>\n<peer-fingerprint>\nAA:BB\n</peer-fingerprint>\n"));
}

TEST(OpenVpnConfigFile, AllowsFilesOnlyInlineAndScriptsAndSystemToolsOnlyAsOpenVpnShips) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"ca /root/ca.crt", "\"ca\" on line 1 must be given inline as a <ca> block"},
      {"cert c.crt", "\"cert\" on line 1 must be given inline as a <cert> block"},
      {"key c.key", "\"key\" on line 1 must be given inline as a <key> block"},
      {"extra-certs e.pem", "\"extra-certs\" on line 1 must be given inline as a <extra-certs> block"},
      {"tls-auth ta.key 1", "\"tls-auth\" on line 1 must be given inline as a <tls-auth> block"},
      {"tls-crypt tc.key", "\"tls-crypt\" on line 1 must be given inline as a <tls-crypt> block"},
      {"tls-crypt-v2 v2.key", "\"tls-crypt-v2\" on line 1 must be given inline as a <tls-crypt-v2> block"},
      {"pkcs12 c.p12", "\"pkcs12\" on line 1 must be given inline as a <pkcs12> block"},
      {"crl-verify crl.pem", "\"crl-verify\" on line 1 must be given inline as a <crl-verify> block"},
      {"secret s.key", "\"secret\" on line 1 must be given inline as a <secret> block"},
      {"http-proxy-user-pass p.txt",
       "\"http-proxy-user-pass\" on line 1 must be given inline as a <http-proxy-user-pass> block"},
      {"connection x", "\"connection\" on line 1 must be given inline as a <connection> block"},
      {"auth-user-pass /root/pass.txt",
       "\"auth-user-pass\" on line 1 may not name a file; give it bare or as an inline <auth-user-pass> block"},
      {"askpass /root/pass.txt", "\"askpass\" on line 1 may not name a file; give it bare"},
      {"http-proxy 10.0.0.1 3128 /root/creds basic",
       "\"http-proxy\" on line 1 may not name a credentials file; give them in an inline <http-proxy-user-pass> "
       "block"},
      {"socks-proxy 127.0.0.1 1080 /root/creds", "\"socks-proxy\" on line 1 may not name a credentials file"},
      {"script-security 2", "\"script-security\" on line 1 would let OpenVPN run scripts"},
      {"script-security", "\"script-security\" on line 1 would let OpenVPN run scripts"},
      {"win-sys C:\\\\Users\\\\Public",
       "\"win-sys\" on line 1 would make OpenVPN run system tools from another folder"},
      {"setenv opt setenv opt plugin x.so", "\"setenv\" on line 1 takes a name and at most one value"},
      {"<plugin>\nx.so\n</plugin>", "\"plugin\" on line 1 is not an OpenVPN option the daemon allows"},
      {"<remote>\n10.0.0.1\n</remote>", "\"remote\" on line 1 cannot be an inline block"},
      {"<connection>\nremote 10.0.0.1\nhttp-proxy h 8080 /root/creds\n</connection>",
       "\"http-proxy\" on line 3 may not name a credentials file; give them in an inline <http-proxy-user-pass> "
       "block"},
  };
  for (const auto& [text, message] : refused) {
    const auto checked = check_config_safety(text);
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error().description(), "Config refused: " + message);
  }
  for (const std::string text :
       {"<auth-user-pass>\nuser\npass\n</auth-user-pass>\n", "askpass\nscript-security 0\n",
        "http-proxy 10.0.0.1 3128\nhttp-proxy 10.0.0.1 3128 stdin basic\n<http-proxy-user-pass>\nu\np\n"
        "</http-proxy-user-pass>\n",
        "socks-proxy 127.0.0.1\nsocks-proxy 127.0.0.1 1080 stdin\n", "<secret>\nk\n</secret>\n<pkcs12>\nMII\n</pkcs12>\n",
        "peer-fingerprint AA:BB\n<peer-fingerprint>\nAA:BB\n</peer-fingerprint>\n<crl-verify>\nc\n</crl-verify>\n"}) {
    const auto checked = check_config_safety(text);
    EXPECT_TRUE(checked) << text << checked.error().description();
  }
}

// Each of these made OpenVPN load the plugin while a line-by-line reading saw nothing.
TEST(OpenVpnConfigFile, RefusesOptionsHiddenByHowOpenVpnReadsLines) {
  const std::vector<std::pair<std::string, int>> hidden = {
      {"\xEF\xBB\xBFplugin x.so\n", 1},
      {"client\n\\ plugin x.so\n", 2},
      {"client\n\\\tplugin x.so\n", 2},
      {"--plugin x.so\n", 1},
      {"setenv opt plugin x.so\n", 1},
      {"\"plugin\"/tmp/x.so\n", 1},
      {std::string("verb 4\0", 7) + std::string(300, ' ') + "plugin x.so\n", 2},
      {"<ca>\n" + std::string(255, 'A') + "</ca>\nplugin x.so\n", 4},
      {"<connection>\nremote 10.0.0.1\n\\ plugin x.so\n</connection>\n", 3},
  };
  for (const auto& [text, line] : hidden) {
    const auto checked = check_config_safety(text);
    ASSERT_FALSE(checked) << testing::PrintToString(text);
    EXPECT_EQ(checked.error().description(), "Config refused: \"plugin\" on line " + std::to_string(line) +
                                                 " is not an OpenVPN option the daemon allows");
  }
  const auto escaped = check_config_safety("\\ script-security 2\n");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().description(), "Config refused: \"script-security\" on line 1 would let OpenVPN run scripts");
}

}  // namespace
}  // namespace halvane::daemon
