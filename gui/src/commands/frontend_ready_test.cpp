// The ready handshake: what the page hears, in order, from the daemon's two status answers.

#include "testing/support/gui/command_test_app.hpp"
#include "commands/frontend_ready.hpp"
#include "settings/settings_store.hpp"

namespace halvane::gui {
namespace {

using testing::FakeAnswer;

// The rows pin the order of the text search: "Disconnected" contains "connected" and
// "Reconnecting..." contains "connecting", so a search for the shorter word first would misread
// the former. In JSON, a false "running" outweighs any status, while a true one with an unknown
// status such as "Handshaking" means Connecting. A "status" of the wrong type still hides "state":
// 5 beside "connected" gives Connecting. An array is Disconnected even with "connected" inside it.
TEST(ParseVpnState, ReducesPayloadsToAState) {
  const std::pair<const char*, ConnectionState> cases[] = {
      {"", ConnectionState::Disconnected},
      {"  \n", ConnectionState::Disconnected},
      {"Reconnecting...", ConnectionState::Connecting},
      {"Disconnected", ConnectionState::Disconnected},
      {"CONNECTED", ConnectionState::Connected},
      {"idle", ConnectionState::Disconnected},
      {R"({"running": false, "status": "connected"})", ConnectionState::Disconnected},
      {R"({"running": true, "status": "Connected"})", ConnectionState::Connected},
      {R"({"running": true, "status": "Handshaking"})", ConnectionState::Connecting},
      {R"({"running": true, "state": "connected"})", ConnectionState::Connected},
      {R"({"running": true, "status": 5, "state": "connected"})", ConnectionState::Connecting},
      {R"({"running": "yes", "status": "connecting"})", ConnectionState::Connecting},
      {R"({"status": "idle"})", ConnectionState::Disconnected},
      {R"(["connected"])", ConnectionState::Disconnected},
  };
  // The streamed payload names the failing row.
  for (const auto& [payload, state] : cases) EXPECT_EQ(parse_vpn_state(payload), state) << payload;
}

class FrontendReady : public CommandTestApp {
 protected:
  // The whole object is compared with the event's payload, so an extra or missing key fails the
  // test too.
  Json info(std::int64_t at, std::string to, std::string state) {
    Json out = Json::object();
    out["connected_at"] = at;
    out["connected_to"] = std::move(to);
    out["state"] = std::move(state);
    return out;
  }
  // Hiding first makes a visible window afterwards the command's own work.
  void hide_main() { ASSERT_TRUE(handle->get_window("main")->hide().has_value()); }
};

// This test never calls link(), yet the command answers null and sends its four events in this
// exact order. A disconnected state carries -1 as its time and an empty server name.
TEST_F(FrontendReady, DaemonDownReportsDisconnectedAndShowsTheWindow) {
  set_up_slot();
  hide_main();
  EXPECT_EQ(call("frontend_ready").value, Json());
  EXPECT_EQ(events(), (std::vector<Event>{{"frontend-ready", nullptr},
                                          {"vpn://backend-connected", "0"},
                                          {"vpn://connection-state", "DISCONNECTED"},
                                          {"SetConnectionInfo", info(-1, "", "DISCONNECTED")}}));
  EXPECT_TRUE(shell->window("main")->visible);
}

// A connected OpenVPN answer settles the state alone; a connecting, stopped or failed one makes
// the command ask WireGuard as well. The second row shows that a stopped WireGuard does not cancel
// OpenVPN's Connecting.
TEST_F(FrontendReady, TheTwoStatusAnswersDecideTogether) {
  struct Case {
    FakeAnswer openvpn;
    std::optional<FakeAnswer> wireguard;  // none: WireGuard must not be asked
    ConnectionState state;
  } cases[] = {
      {{.messages = {ok("openvpn-status", R"({"running":true,"status":"connected"})")}}, std::nullopt,
       ConnectionState::Connected},
      {{.messages = {ok("openvpn-status", R"({"running":true,"status":"connecting"})")}},
       FakeAnswer{.messages = {ok("wireguard-status", R"({"running":false})")}}, ConnectionState::Connecting},
      {{.messages = {ok("openvpn-status", R"({"running":false})")}},
       FakeAnswer{.messages = {ok("wireguard-status", R"({"running":true,"status":"Connecting"})")}},
       ConnectionState::Connecting},
      {{.messages = {failed("openvpn-status", "busy")}},
       FakeAnswer{.messages = {ok("wireguard-status", R"({"running":true,"status":"connected"})")}},
       ConnectionState::Connected},
  };
  link();
  auto store = open_settings_store(*handle);
  ASSERT_TRUE(store.has_value());
  (*store)->set("current_server", "203.0.113.7");
  for (auto& c : cases) {
    // The call and event logs grow across the rows, so each row measures from where the last one
    // ended.
    const auto before = daemon.calls().size();
    const auto seen = events().size();
    daemon.script("OpenVPNStatus", c.openvpn);
    if (c.wireguard) daemon.script("WireguardStatus", *c.wireguard);
    EXPECT_EQ(call("frontend_ready").value, Json());
    EXPECT_EQ(daemon.calls().size(), before + (c.wireguard ? 2 : 1));
    EXPECT_EQ(state->connection_state(), c.state);
    auto all = events();
    // This must be an ASSERT, since the lines below index up to seen + 3.
    ASSERT_EQ(all.size(), seen + 4);
    // Two texts are enough because no row expects Disconnected.
    const std::string text = c.state == ConnectionState::Connected ? "CONNECTED" : "CONNECTING";
    EXPECT_EQ(all[seen + 2], (Event{"vpn://connection-state", text}));
    const Json& connection = all[seen + 3].payload;
    EXPECT_EQ(connection["connected_to"], "203.0.113.7");
    EXPECT_EQ(connection["state"], text);
    // The time is positive for Connecting too, not just for Connected.
    EXPECT_GT(connection["connected_at"].get<std::int64_t>(), 0);
  }
  (*store)->set("current_server", 7);
  // The stored server is now the number 7, which is reported as an empty name and not as an error.
  daemon.script("OpenVPNStatus", FakeAnswer{.messages = {ok("openvpn-status", R"({"running":true,"status":"connected"})")}});
  call("frontend_ready");
  EXPECT_EQ(events().back().payload["connected_to"], "");
}

TEST_F(FrontendReady, TrayModeLeavesTheWindowAsItWas) {
  set_up_slot();
  // The flag is set before the call because the command decides about the window while it runs.
  state->set_tray_mode_flag(true);
  hide_main();
  EXPECT_EQ(call("frontend_ready").value, Json());
  EXPECT_FALSE(shell->window("main")->visible);
}

}  // namespace
}  // namespace halvane::gui
