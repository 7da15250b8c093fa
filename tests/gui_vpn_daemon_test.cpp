// The page's tunnel, kill-switch and daemon commands through the program and the real daemon on
// the stand-ins: each start reaches "CONNECTED" and each stop "DISCONNECTED".

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "testing/support/gui/command_test_app.hpp"
#include "tests/daemon_run.hpp"

namespace halvane {
namespace {

using gui::ConnectionState;
using gui::Json;

// Replies are compared whole with this, so a success that still carries a message text fails the
// test too.
const Json kSucceeded = Json{{"success", true}, {"message", nullptr}};

// Runs each test against its own daemon process in the sandbox. The inherited box, the port and
// the working folder tie program and daemon together, and daemon_run is optional because the
// daemon may start only once SetUp has prepared them.
class GuiVpnDaemonTest : public gui::CommandTestApp {
 protected:
  void SetUp() override {
    box.set_env("NO_COLOR", "1");
    box.set_env("HALVANE_LOG", "info");
    box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
    // The daemon keeps the files of a start without resource path in its working folder.
    std::filesystem::create_directories(work);
    // The working folder belongs to the whole process and is inherited by the children it starts,
    // so the old one is kept for TearDown to put back.
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(work);
    const auto resources = box.root() / "ProgramFiles" / "Halvane" / "resources";
    std::filesystem::create_directories(resources);
    std::filesystem::copy_file(testing::bin_dir() / "halvane.openvpn.exe", resources / "halvane.openvpn.exe");
    CommandTestApp::SetUp();
    daemon_run.emplace(box, port);
    token = fs::read_file_no_follow(box.program_data() / "Halvane" / "run" / "auth_token").value_or("");
    link(gui::daemon_channel_settings());
  }
  // The program's side is torn down first, then the daemon is interrupted and must end with exit
  // code 0, so an unclean daemon exit fails every test of this fixture.
  void TearDown() override {
    CommandTestApp::TearDown();
    daemon_run->process().signal(SIGINT);
    EXPECT_EQ(daemon_run->process().wait(), 0) << daemon_run->process().output();
    if (const auto runs = fs::read_file_no_follow(box.winsim_dir() / "openvpn.json")) {
      for (const auto& run : nlohmann::json::parse(*runs).value("runs", nlohmann::json::array()))
        ::kill(run["pid"].get<pid_t>(), SIGKILL);
    }
    std::filesystem::current_path(previous_dir);
  }

  // Chosen once at construction, so the environment variable and the daemon get the same number.
  const std::uint16_t port = testing::free_local_port();
  const std::filesystem::path work = box.root() / "work";
  std::filesystem::path previous_dir;
  std::optional<testing::DaemonRun> daemon_run;
};

TEST_F(GuiVpnDaemonTest, WireGuardConnectsAndDisconnects) {
  const Json config = {{"privateKey", "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs="},
                       {"address", "10.2.0.2/32"},
                       {"dns", {"1.1.1.1"}},
                       {"mtu", 1420},
                       {"peers",
                        {{{"publicKey", "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="},
                          {"endpoint", "203.0.113.5:51820"},
                          {"allowedIps", "0.0.0.0/0"},
                          {"persistentKeepalive", 25}}}}};
  // The state is checked straight after the call without waiting, so the start command must answer
  // only once the tunnel is up.
  EXPECT_EQ(call("wireguard_start", Json{{"config", config}}).value, kSucceeded);
  EXPECT_EQ(state->connection_state(), ConnectionState::Connected);
  auto status = call("wireguard_status").value;
  EXPECT_TRUE(status["success"].get<bool>());
  // The payload is JSON inside a string, searched as text: a space after the colon would break the
  // match.
  EXPECT_NE(status["payload"].get<std::string>().find("\"running\":true"), std::string::npos) << status.dump();

  // A page that loads now learns that the tunnel is up.
  EXPECT_EQ(call("frontend_ready").value, Json());
  EXPECT_EQ(state->connection_state(), ConnectionState::Connected);

  EXPECT_EQ(call("wireguard_stop").value, kSucceeded);
  EXPECT_EQ(state->connection_state(), ConnectionState::Disconnected);
  EXPECT_EQ(state->active_protocol(), gui::VpnProtocol::None);
  // The start gives CONNECTING and CONNECTED, frontend_ready repeats CONNECTED, and the stop gives
  // DISCONNECTED.
  EXPECT_EQ(connection_states(), (std::vector<std::string>{"CONNECTING", "CONNECTED", "CONNECTED", "DISCONNECTED"}));
}

TEST_F(GuiVpnDaemonTest, OpenVpnConnectsAndDisconnects) {
  // To OpenVPN the "#winsim" line is a comment; the text in it is what OpenVPN prints when its
  // tunnel is up.
  const Json config = {{"username", "user"},
                       {"password", "pass"},
                       {"ovpnString",
                        "client\nremote 10.0.0.1 1194 udp\n#winsim stdout Initialization Sequence Completed\n"}};
  EXPECT_EQ(call("openvpn_start", Json{{"config", config}}).value, kSucceeded);
  EXPECT_EQ(state->connection_state(), ConnectionState::Connected);
  EXPECT_EQ(call("openvpn_stop").value, kSucceeded);
  EXPECT_EQ(state->connection_state(), ConnectionState::Disconnected);
  EXPECT_EQ(connection_states(), (std::vector<std::string>{"CONNECTING", "CONNECTED", "DISCONNECTED"}));
}

TEST_F(GuiVpnDaemonTest, KillSwitchAndDaemonPid) {
  EXPECT_EQ(call("kill_switch_enable", Json{{"allowLan", false}, {"extraApiDomains", Json::array()}}).value,
            kSucceeded);
  EXPECT_EQ(call("kill_switch_status").value, (Json{{"enabled", true}, {"allow_lan", false}}));
  EXPECT_TRUE(state->kill_switch_enabled());
  EXPECT_EQ(call("kill_switch_disable").value, kSucceeded);
  EXPECT_EQ(call("kill_switch_status").value, (Json{{"enabled", false}, {"allow_lan", false}}));
  EXPECT_FALSE(state->kill_switch_enabled());

  // Comparing with the pid of the fixture's own child shows that this daemon answered.
  EXPECT_EQ(call("daemon_pid").value, (Json{{"pid", daemon_run->process().pid()}}));
}

TEST_F(GuiVpnDaemonTest, FrontendReadyWithTheDaemonUpAndNoTunnel) {
  state->set_backend_connected(true);
  // Hidden first, so that the visibility check at the end proves frontend_ready showed the window.
  ASSERT_TRUE(handle->get_window("main")->hide().has_value());
  EXPECT_EQ(call("frontend_ready").value, Json());
  auto seen = events();
  // Asserted rather than expected, since the indexing below needs all four events.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (Event{"frontend-ready", nullptr}));
  EXPECT_EQ(seen[1], (Event{"vpn://backend-connected", "1"}));
  EXPECT_EQ(seen[2], (Event{"vpn://connection-state", "DISCONNECTED"}));
  EXPECT_EQ(seen[3], (Event{"SetConnectionInfo",
                            Json{{"connected_at", -1}, {"connected_to", ""}, {"state", "DISCONNECTED"}}}));
  EXPECT_TRUE(shell->window("main")->visible);
}

}  // namespace
}  // namespace halvane
