// The tunnel commands against a scripted daemon: how start and stop streams end, the listener on
// a started tunnel, the status queries, and what the commands send.

#include <sys/stat.h>

#include "base/fs.hpp"
#include "testing/support/gui/command_test_app.hpp"
#include "commands/shadowsocks.hpp"
#include "commands/wireguard_config.hpp"

namespace halvane::gui {
namespace {

using testing::FakeAnswer;

// Ends a scripted stream with an error status instead of a clean close, to show that the messages
// received before it decide the outcome.
const grpc::Status kBroken(grpc::StatusCode::UNAVAILABLE, "connection reset");

// Builds the whole expected reply. "message" is present in either case, as null when there is
// none, so an empty text from the daemon stays distinct from no message.
Json vpn_result(bool success, std::optional<std::string> message) {
  Json out = Json::object();
  out["success"] = success;
  out["message"] = message ? Json(*message) : Json();
  return out;
}

// The base fixture supplies what the tests use: `daemon` plays scripted answers and records the
// calls, `call` runs a command by name, and `state` holds what the commands change. Tests that
// talk to the daemon call link() first.
class TunnelCommands : public CommandTestApp {};

// A start reads its stream until a message decides: the engine's "connected" name means success, a
// message with the error flag means failure with its text. Other names, such as "started" or
// "stdout", are passed over, and a stream that runs out first is a failure with a fixed text.
TEST_F(TunnelCommands, StartStreamsEndInTheirOutcome) {
  struct Case {
    const char* command;
    const char* method;
    FakeAnswer answer;
    Json reply;
  } cases[] = {
      {"wireguard_start", "WireguardStart",
       {.messages = {ok("wireguard-status"), ok("wireguard-started"), ok("wireguard-connected")}},
       vpn_result(true, std::nullopt)},
      {"openvpn_start", "OpenVPNStart",
       {.messages = {ok("openvpn-status"), ok("openvpn-started"), ok("openvpn-stdout", R"({"line":"x"})"),
                     ok("openvpn-connected")}},
       vpn_result(true, std::nullopt)},
      {"openvpn_start", "OpenVPNStart",
       {.messages = {ok("openvpn-status"), failed("openvpn-error", "process exiting")}},
       vpn_result(false, "process exiting")},
      {"wireguard_start", "WireguardStart", {.messages = {failed("wireguard-error", "")}}, vpn_result(false, "")},
      {"wireguard_start", "WireguardStart", {.messages = {ok("wireguard-status")}},
       vpn_result(false, "Stream ended without success")},
      {"wireguard_start", "WireguardStart", {.messages = {ok("wireguard-status")}, .end = kBroken},
       vpn_result(false, "Stream ended without success")},
      // The error flag is tested before the name; names match exactly.
      {"openvpn_start", "OpenVPNStart", {.messages = {response("openvpn-connected", true, "{}", true, "half")}},
       vpn_result(false, "half")},
      {"openvpn_start", "OpenVPNStart", {.messages = {ok("OPENVPN-CONNECTED"), ok("openvpn-connected ")}},
       vpn_result(false, "Stream ended without success")},
  };
  link();
  // connection_states() keeps growing over the rows, so `seen` marks where the current row begins.
  // Each start adds two entries: the first row fills 0 and 1, the second 2 and 3.
  std::size_t seen = 0;
  for (auto& c : cases) {
    daemon.script(c.method, c.answer);
    auto reply = call(c.command, Json{{"config", Json::object()}});
    // A tunnel that fails to come up is still a successful command; the failure is told by
    // "success" inside the reply.
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, c.reply) << c.method;
    const bool connected = c.reply["success"].get<bool>();
    EXPECT_EQ(state->connection_state(), connected ? ConnectionState::Connected : ConnectionState::Disconnected);
    auto states = connection_states();
    ASSERT_EQ(states.size(), seen + 2);
    EXPECT_EQ(states[seen], "CONNECTING");
    EXPECT_EQ(states[seen + 1], connected ? "CONNECTED" : "DISCONNECTED");
    seen = states.size();
    // The protocol is set by the start itself and stays set when the tunnel fails.
    EXPECT_EQ(state->active_protocol(),
              std::string(c.command) == "openvpn_start" ? VpnProtocol::OpenVpn : VpnProtocol::WireGuard);
  }
  // Each recorded call must carry the token, including those of the rows that failed.
  for (const auto& received : daemon.calls()) EXPECT_EQ(received.authorization, token);
}

// With `hold_open` the stream stays open after the first "openvpn-connected" has answered the
// command, so the messages behind it are left for the listener.
TEST_F(TunnelCommands, ListenerFollowsTheStartedTunnelUntilTheNextStartOrStop) {
  link();
  daemon.script("OpenVPNStart",
                FakeAnswer{.messages = {ok("openvpn-connected"), ok("openvpn-connected"),
                                        ok("vpn-reconnect-failed", "{}")},
                           .hold_open = true});
  ASSERT_EQ(call("openvpn_start", Json{{"config", Json::object()}}).value, vpn_result(true, std::nullopt));
  // The second "openvpn-connected" reaches the listener, which only logs it; the give-up turns the
  // state back to connecting and reaches the page with the daemon's payload as a text.
  auto seen = wait_events(4);
  // The first two events are the start's own CONNECTING and CONNECTED. If the second
  // "openvpn-connected" sent an event too, it would take index 2 and the checks below would fail.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], (Event{"vpn://connection-state", "CONNECTING"}));
  EXPECT_EQ(seen[3], (Event{"vpn://reconnect-failed", "{}"}));
  EXPECT_EQ(state->connection_state(), ConnectionState::Connecting);

  // A new start of the engine ends the listener of the previous one; a stop ends the new one.
  daemon.script("OpenVPNStart", FakeAnswer{.messages = {ok("openvpn-connected")}, .hold_open = true});
  ASSERT_EQ(call("openvpn_start", Json{{"config", Json::object()}}).value, vpn_result(true, std::nullopt));
  // The index counts the daemon's calls in order of arrival: 0 is the first start, 1 the second
  // start, and the stop that follows is 2.
  EXPECT_TRUE(daemon.wait_ended(0));
  // The scripted stream was held open, so its end has to come from the client, which shows up as a
  // cancelled call.
  EXPECT_TRUE(daemon.calls()[0].cancelled);
  daemon.script("OpenVPNStop", FakeAnswer{.messages = {ok("openvpn-stop")}});
  ASSERT_EQ(call("openvpn_stop").value, vpn_result(true, std::nullopt));
  EXPECT_TRUE(daemon.wait_ended(1));
  EXPECT_TRUE(daemon.calls()[1].cancelled);
}

TEST_F(TunnelCommands, StopsReportWhatTheDaemonAnswered) {
  // In the first row the first answer counts and the later failure is ignored. The second row's
  // failure leaves state and protocol as they were. In the third the answer is neither ok() nor
  // failed(): the stop succeeds and the state becomes Disconnected, but the protocol stays. In the
  // fourth the daemon refuses the call, and the status text becomes the message.
  struct Case {
    FakeAnswer answer;
    Json reply;
    ConnectionState state_after;
    VpnProtocol protocol_after;
    bool announced;
  } cases[] = {
      {{.messages = {ok("wireguard-stop"), failed("wireguard-stop", "later")}}, vpn_result(true, std::nullopt),
       ConnectionState::Disconnected, VpnProtocol::None, true},
      {{.messages = {failed("wireguard-stop", "Failed to remove adapter")}},
       vpn_result(false, "Failed to remove adapter"), ConnectionState::Connected, VpnProtocol::WireGuard, false},
      {{.messages = {response("wireguard-stop", false)}, .end = kBroken}, vpn_result(true, std::nullopt), ConnectionState::Disconnected,
       VpnProtocol::WireGuard, true},
      {{.end = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "Invalid auth token"), .refuse = true},
       vpn_result(false, "status: Unauthenticated, message: \"Invalid auth token\", details: \"\", metadata: {}"),
       ConnectionState::Connected, VpnProtocol::WireGuard, false},
  };
  link();
  for (auto& c : cases) {
    // Each row starts from a connected WireGuard tunnel, whatever the row before it left behind.
    state->set_connection_state(ConnectionState::Connected);
    state->set_active_protocol(VpnProtocol::WireGuard);
    // Counted after the state has been set up, so that only events from the stop itself enter the
    // comparison.
    const auto before = connection_states().size();
    daemon.script("WireguardStop", c.answer);
    EXPECT_EQ(call("wireguard_stop").value, c.reply);
    EXPECT_EQ(state->connection_state(), c.state_after);
    EXPECT_EQ(state->active_protocol(), c.protocol_after);
    EXPECT_EQ(connection_states().size(), before + (c.announced ? 1 : 0));
  }
}

// A query skips messages under other names and takes the first one under its own. The space in
// {"running": false} must survive, which shows that the payload is handed on as text and not
// parsed and written again. For a failure the error text takes the payload's place.
TEST_F(TunnelCommands, StatusQueriesPassThePayloadOnUnread) {
  struct Case {
    const char* command;
    const char* method;
    FakeAnswer answer;
    bool success;
    std::string payload;
  } cases[] = {
      {"wireguard_status", "WireguardStatus",
       {.messages = {response("noise", false), ok("wireguard-status", R"({"running": false})")}}, true,
       R"({"running": false})"},
      {"openvpn_status", "OpenVPNStatus", {.messages = {failed("openvpn-status", "busy")}}, false, "busy"},
      {"openvpn_status", "OpenVPNStatus", {}, false, "Stream ended without response"},
      {"shadowsocks_status", "ShadowsocksStatus", {.messages = {ok("shadowsocks-status", R"({"running":false})")}},
       true, R"({"running":false})"},
  };
  link();
  for (auto& c : cases) {
    daemon.script(c.method, c.answer);
    auto reply = call(c.command);
    ASSERT_TRUE(reply.ok);
    // Comparing the dumped texts checks the order of the keys as well as their values.
    EXPECT_EQ(reply.value.dump(), (Json{{"success", c.success}, {"payload", c.payload}}).dump()) << c.command;
  }
  // Asking for a status must not send the page any event.
  EXPECT_TRUE(events().empty());
}

TEST_F(TunnelCommands, WithoutTheDaemonLinkStartsShowConnectingThenFail) {
  // Used in place of link(): the state exists, but there is no client to reach the daemon.
  set_up_slot();
  for (const char* command : {"wireguard_start", "openvpn_start", "wireguard_stop", "openvpn_status",
                              "kill_switch_status", "shadowsocks_start"}) {
    auto reply = call(command, Json{{"config", Json::object()}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("gRPC client not initialized")) << command;
  }
  // Only the two tunnel starts in the list announce a state, and each goes back to DISCONNECTED
  // when it fails. The stop, the queries and the Shadowsocks start add nothing.
  EXPECT_EQ(connection_states(), (std::vector<std::string>{"CONNECTING", "DISCONNECTED", "CONNECTING", "DISCONNECTED"}));
  // shadowsocks_start is the last start in the list, so its protocol is the one left; another
  // order of the starts would change this value.
  EXPECT_EQ(state->active_protocol(), VpnProtocol::Shadowsocks);
}

TEST_F(TunnelCommands, WireGuardStartSendsThePagesValuesAsRead) {
  link();
  daemon.script("WireguardStart", FakeAnswer{.messages = {ok("wireguard-connected")}});
  // Mixes both spellings of the keys, "private_key" beside "publicKey", and gives the second peer
  // as an array by position. 4294967295 is the largest u32 and must arrive unchanged.
  Json config = {{"private_key", "priv"},
                 {"address", "10.0.0.2/32"},
                 {"dns", {"192.0.2.1", "192.0.2.2"}},
                 {"mtu", 4294967295u},
                 {"interfaceName", "ignored"},
                 {"resource_path", "ignored"},
                 {"peers", {{{"publicKey", "pub"}, {"allowed_ips", "0.0.0.0/0, ::/0,"}, {"persistentKeepalive", 25}},
                            {"pub2", nullptr, "192.0.2.9:51820"}}}};
  ASSERT_EQ(call("wireguard_start", Json{{"config", config}}).value, vpn_result(true, std::nullopt));
  auto sent = request_of<proto::WireguardStartRequest>(0);
  EXPECT_EQ(sent, (proto::WireguardStartRequest{
                      .private_key = "priv",
                      .address = "10.0.0.2/32",
                      .mtu = 4294967295u,
                      .dns = "192.0.2.1,192.0.2.2",
                      .peers = {{.public_key = "pub", .allowed_ips = {"0.0.0.0/0", "::/0", ""}, .persistent_keepalive = 25},
                                {.public_key = "pub2", .endpoint = "192.0.2.9:51820"}},
                  }));
}

TEST(WireGuardConfigReader, RefusesWhatItCannotRead) {
  // The first row gives one field under both of its spellings. -1 and 4294967296 lie just outside
  // the u32 range on either side, and 1420.5 is refused instead of being rounded. The last row has
  // seven elements where the reader takes at most six.
  struct Case {
    Json config;
    const char* error;
  } cases[] = {
      {Json{{"privateKey", "a"}, {"private_key", "b"}}, "duplicate field `private_key`"},
      {Json{{"mtu", -1}}, "invalid value: integer `-1`, expected u32"},
      {Json{{"mtu", 1420.5}}, "invalid type: floating point `1420.5`, expected u32"},
      {Json{{"mtu", 4294967296u}}, "invalid value: integer `4294967296`, expected u32"},
      {Json{{"dns", 5}}, "invalid type: integer `5`, expected a string or array of strings"},
      {Json{{"peers", {nullptr}}}, "invalid type: null, expected struct WireGuardPeerConfig"},
      {Json{{"peers", "x"}}, "invalid type: string \"x\", expected a sequence"},
      {Json::array({"k", "a", "d", 0, 0, Json::array(), "extra"}),
       "invalid length 7, expected struct WireGuardConfig with at most 6 elements"},
  };
  for (const auto& c : cases) {
    auto read = decode_arg<WireGuardConfig>(c.config);
    ASSERT_FALSE(read.has_value()) << c.config.dump();
    EXPECT_EQ(read.error().to_string(), c.error);
  }
  // A DNS text is passed on as written, with the space after its comma, unlike a list, which is
  // joined. A null mtu is accepted and becomes 0 in the request.
  auto text_dns = decode_arg<WireGuardConfig>(Json{{"dns", "192.0.2.1, 192.0.2.2"}, {"mtu", nullptr}});
  ASSERT_TRUE(text_dns.has_value());
  EXPECT_EQ(wireguard_start_request(*text_dns).dns, "192.0.2.1, 192.0.2.2");
  EXPECT_EQ(wireguard_start_request(*text_dns).mtu, 0u);
  // An empty text still splits into one empty entry, not into an empty list. Entries given as an
  // array are kept untrimmed, in contrast to the pieces of a comma-separated text.
  auto empty_ips = decode_arg<WireGuardConfig>(Json{{"peers", {{{"allowedIps", ""}}, {{"allowedIps", {"  x"}}}}}});
  ASSERT_TRUE(empty_ips.has_value());
  EXPECT_EQ(empty_ips->peers[0].allowed_ips, std::vector<std::string>{""});
  EXPECT_EQ(empty_ips->peers[1].allowed_ips, std::vector<std::string>{"  x"});
}

TEST_F(TunnelCommands, OpenVpnStartWritesItsFilesOwnerOnly) {
  link();
  daemon.script("OpenVPNStart", FakeAnswer{.messages = {ok("openvpn-connected")}});
  const auto folder = handle->app_config_dir();
  // The credentials file holds the user name and the password on two lines. An absent or null
  // value is written as "x", while an empty text stays empty: an empty name with a null password
  // gives "\nx". The third row gives name, password and configuration text by position.
  struct Case {
    Json config;
    std::string ovpn;
    std::string credentials;
  } cases[] = {
      {Json::object(), "", "x\nx"},
      {Json{{"username", ""}, {"password", nullptr}, {"ovpn_string", "client\n"}}, "client\n", "\nx"},
      {Json::array({"user", "pass", "remote a"}), "remote a", "user\npass"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(call("openvpn_start", Json{{"config", c.config}}).value, vpn_result(true, std::nullopt));
    EXPECT_EQ(fs::read_file_no_follow(folder / "config.ovpn").value_or("?"), c.ovpn);
    EXPECT_EQ(fs::read_file_no_follow(folder / "credentials.txt").value_or("?"), c.credentials);
  }
  struct stat info {};
  ASSERT_EQ(::stat((folder / "credentials.txt").c_str(), &info), 0);
  // The mask keeps the permission bits: the owner may read and write, group and others have no
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Call 0 belongs to the first row, but the paths are the same for each row, since the files are
  // overwritten in place. The request carries the paths, not the contents.
  auto sent = request_of<proto::OpenVpnStartRequest>(0);
  EXPECT_EQ(sent.config_path, (folder / "config.ovpn").string());
  EXPECT_EQ(sent.auth_user_pass, (folder / "credentials.txt").string());
  EXPECT_TRUE(sent.resource_path.empty() && sent.file_hash.empty() && !sent.cli_mode);

  // Both key forms of the configuration text: an argument error before anything changes.
  const auto before = events().size();
  auto twice = call("openvpn_start", Json{{"config", {{"ovpnString", "a"}, {"ovpn_string", "b"}}}});
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.value, Json("invalid args `config` for command `openvpn_start`: duplicate field `ovpnString`"));
  // Arguments are decoded before the start announces anything, so not even a CONNECTING event
  // appears.
  EXPECT_EQ(events().size(), before);

  daemon.script("OpenVPNStartFromFile", FakeAnswer{.messages = {failed("openvpn-error", "No saved config found")}});
  EXPECT_EQ(call("openvpn_start_from_file", Json{{"resource_path", "C:\\saved"}}).value,
            vpn_result(false, "No saved config found"));
  // The latest call is the one wanted; the starts of the rows above come before it, and the
  // refused arguments reached no daemon call.
  EXPECT_EQ(request_of<proto::OpenVpnStartFromFileRequest>(daemon.calls().size() - 1).resource_path, "C:\\saved");
}

TEST_F(TunnelCommands, ShadowsocksMovesOnlyTheActiveProtocol) {
  link();
  daemon.script("ShadowsocksStart", FakeAnswer{.messages = {failed("shadowsocks-start", "ShadowSocks not yet implemented")}});
  auto refused = call("shadowsocks_start", Json{{"config", {{"config", R"({"server":"x"})"}}}});
  // A refused Shadowsocks start is a failed command with the daemon's text as its error, whereas
  // the tunnel starts answer with "success" false.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("ShadowSocks not yet implemented"));
  EXPECT_EQ(state->active_protocol(), VpnProtocol::None);
  EXPECT_EQ(request_of<proto::ShadowsocksStartRequest>(0).config, R"({"server":"x"})");

  daemon.script("ShadowsocksStart", FakeAnswer{.messages = {ok("shadowsocks-start", "8388")}});
  // The port in the reply is read from the payload text "8388" and returned as a number.
  EXPECT_EQ(call("shadowsocks_start", Json{{"config", Json::object()}}).value, Json({{"port", 8388}}));
  EXPECT_EQ(state->active_protocol(), VpnProtocol::Shadowsocks);

  daemon.script("ShadowsocksStop", FakeAnswer{.messages = {failed("shadowsocks-stop", "ShadowSocks not yet implemented")}});
  EXPECT_EQ(call("shadowsocks_stop").value, vpn_result(false, "ShadowSocks not yet implemented"));
  // A refused stop keeps the protocol, since the proxy may still be running.
  EXPECT_EQ(state->active_protocol(), VpnProtocol::Shadowsocks);
  // A stream that ends without any message counts as a successful stop and clears the protocol.
  daemon.script("ShadowsocksStop", FakeAnswer{});
  EXPECT_EQ(call("shadowsocks_stop").value, vpn_result(true, std::nullopt));
  EXPECT_EQ(state->active_protocol(), VpnProtocol::None);
  // Checked after all the starts and stops above: none of them sent the page an event or a
  // connection state.
  EXPECT_TRUE(events().empty());

  auto wrong = call("shadowsocks_start", Json{{"config", {{"config", Json::object()}}}});
  EXPECT_EQ(wrong.value, Json("invalid args `config` for command `shadowsocks_start`: invalid type: map, expected a string"));
}

// A payload counts when the whole text is a number from 1 to 65535, with an optional plus sign.
// Anything else gives 1080: 0 and 65536 just outside the range, spaces, a lone "+", JSON, and a
// number too large for 32 bits.
TEST(ShadowsocksPort, TakesOnlyPortsFromThePayload) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"8388", 8388}, {"+8388", 8388}, {"1", 1},      {"65535", 65535}, {"-5", 1080},  {"0", 1080},
      {"65536", 1080}, {"", 1080},      {"+", 1080},  {"83 88", 1080},  {" 8388", 1080}, {"{\"port\":1}", 1080},
      {"99999999999", 1080},
  };
  for (const auto& [payload, port] : cases) EXPECT_EQ(shadowsocks_port(payload), port) << payload;
}

}  // namespace
}  // namespace halvane::gui
