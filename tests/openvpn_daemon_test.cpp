// The daemon as a program driving the stand-in OpenVPN: a start from a
// configuration and credentials, its events, status and stop, a start again
// from the saved "openvpn.enc", what OpenVPN 2.6's own lines do to a tunnel,
// and the OpenVPN methods' refusals.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ranges>
#include <thread>

#include "base/fs.hpp"
#include "tests/daemon_run.hpp"
#include "winsim/processes.hpp"

namespace halvane {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// "command payload" for a success, "command !message" for an error.
std::string describe(const proto::Response& response) {
  // Both forms begin with the command, so a caller can compare the whole text or test only its
  // start, as read_until_connected does with "openvpn-error".
  return response.command + (response.error ? " !" + response.message : " " + response.payload);
}

// Prepares folders, a configuration and credentials but starts no daemon. Each test calls
// daemon.emplace itself, so it can change the environment or the configuration first, or run a
// second daemon over the same folders. The helpers that talk to the daemon dereference the
// optional, so they need that call before them.
class OpenVpnDaemonTest : public ::testing::Test {
 protected:
  OpenVpnDaemonTest() {
    box.set_env("NO_COLOR", "1");
    box.set_env("HALVANE_LOG", "info");
    box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
    fsys::create_directories(resources);
    // The daemon finds its OpenVPN below the sandbox's own program folder. resource_path stays
    // empty here, which the refusal test relies on when it checks that nothing was written.
    fsys::copy_file(testing::bin_dir() / "halvane.openvpn.exe", resources / "halvane.openvpn.exe");
    fsys::create_directories(resource_path);
    fsys::create_directories(work);
    std::ofstream(auth) << "user\npass\n";
    std::ofstream(config) << "client\nremote 10.0.0.1 1194 udp\n"
                             "#winsim stdout OpenVPN 2.6 stand-in\n"
                             "#winsim stdout Initialization Sequence Completed\n";
  }
  // Runs before the members are destroyed, so the daemon and the sandbox's files are still there.
  // A daemon that is still held must end on SIGINT with exit code 0, which makes a clean shutdown
  // part of every test that leaves one running.
  ~OpenVpnDaemonTest() override {
    if (daemon) {
      daemon->process().signal(SIGINT);
      EXPECT_EQ(daemon->process().wait(), 0) << daemon->process().output();
    }
    // An OpenVPN left behind by a failed test.
    if (const auto runs = fs::read_file_no_follow(box.winsim_dir() / "openvpn.json")) {
      // The record keeps runs that have already ended, so many of these signals can find no
      // process; the result of kill is ignored for that reason. A record without "runs" gives an
      // empty array and no signal.
      for (const auto& run : nlohmann::json::parse(*runs).value("runs", nlohmann::json::array())) {
        ::kill(run["pid"].get<pid_t>(), SIGKILL);
      }
    }
  }

  template <class M>
  std::vector<std::string> call(const std::string& method, const M& request) {
    // Gathers every response of the call, so comparing the result with a one-element vector also
    // shows that nothing else came with it. Starts that are expected to stay up are opened as
    // streams instead.
    std::vector<std::string> seen;
    for (const auto& response : daemon->call(method, request)) seen.push_back(describe(response));
    return seen;
  }

  // Reads a start stream up to its second "openvpn-connected", its first error or its end.
  static std::vector<std::string> read_until_connected(testing::DaemonRun::Stream& stream) {
    std::vector<std::string> seen;
    // A successful start reports "openvpn-connected {}" twice, and stopping at the first would
    // leave the second to be mistaken for the next event. After the return the stream stands just
    // behind the second one, so a test can go on reading, for example the "OpenVPN stopped" line.
    int connected = 0;
    while (connected < 2) {
      const auto next = stream.next();
      // A stream that ends early gives a shorter list rather than a failure here; the caller's
      // comparison then shows how far the start came.
      if (!next) break;
      seen.push_back(describe(*next));
      if (seen.back() == "openvpn-connected {}") ++connected;
      if (seen.back().starts_with("openvpn-error")) break;
    }
    return seen;
  }

  // The process ids of the OpenVPN runs that the stand-in recorded, in order.
  std::vector<int> started_pids() const {
    std::vector<int> pids;
    // No record file means that nothing was launched: the fallback "{}" has no "runs", so the
    // result is empty. Ended runs stay in the list, so its size counts launches, not living
    // processes.
    const auto runs = fs::read_file_no_follow(box.winsim_dir() / "openvpn.json");
    for (const auto& run : nlohmann::json::parse(runs.value_or("{}")).value("runs", nlohmann::json::array()))
      pids.push_back(run["pid"].get<int>());
    return pids;
  }

  // A request that the daemon accepts, with the remaining fields at their defaults. The refusal
  // test spoils one field of a fresh copy at a time.
  proto::OpenVpnStartRequest start_request() const {
    return {.resource_path = resource_path.string(),
            .config_path = config.string(),
            .auth_user_pass = auth.string(),
            .status_path = "openvpn-status.txt"};
  }

  // Must stay the first member: the paths below are initialised from it in order of declaration.
  testing::Sandbox box;
  const std::uint16_t port = testing::free_local_port();
  const fsys::path resources = box.root() / "ProgramFiles" / "Halvane" / "resources";
  // Lies in the daemon's own data folder, so it passes the check that refuses foreign folders. The
  // saved "openvpn.enc" and "daemon.key" appear here.
  const fsys::path resource_path = box.program_data() / "Halvane" / "res";
  const fsys::path work = box.root() / "work";
  const fsys::path config = work / "config.ovpn";
  const fsys::path auth = work / "auth.txt";
  // Declared last so that it is destroyed first, while the sandbox that it runs in still exists.
  std::optional<testing::DaemonRun> daemon;
};

// The exact order of a first start with the fixture's configuration. "Initialization Sequence
// Completed" does not appear as an output line: the two connected events stand in its place.
const std::vector<std::string> kConnectedStream = {
    "openvpn-status {}",
    "openvpn-started {}",
    R"(openvpn-stdout {"line":"OpenVPN process started"})",
    R"(openvpn-stdout {"line":"OpenVPN 2.6 stand-in"})",
    "openvpn-connected {}",
    "openvpn-connected {}",
};

TEST_F(OpenVpnDaemonTest, StartsReportsStopsAndStartsAgainFromTheSavedConfiguration) {
  daemon.emplace(box, port);
  const proto::EmptyRequest empty;
  EXPECT_EQ(call("OpenVPNStatus", empty),
            std::vector<std::string>{
                R"(openvpn-status {"ipv4":[],"ipv6":[],"running":false,"status":"Disconnected"})"});

  {
    // The start's stream stays open across the status and stop calls, because the tunnel's later
    // output, here "OpenVPN stopped", arrives on it and not in the answer to the stop.
    auto start = daemon->open("OpenVPNStart", start_request());
    EXPECT_EQ(read_until_connected(*start), kConnectedStream);
    EXPECT_TRUE(fsys::exists(resource_path / "openvpn.enc"));
    EXPECT_TRUE(fsys::exists(resource_path / "daemon.key"));
    EXPECT_EQ(call("OpenVPNStatus", empty),
              std::vector<std::string>{
                  R"(openvpn-status {"ipv4":["10.0.0.1"],"ipv6":[],"running":true,)"
                  R"("status":"Connected { ipv4: Some(10.0.0.1), ipv6: None, server: None }"})"});
    EXPECT_EQ(call("OpenVPNStop", empty), std::vector<std::string>{"openvpn-stop {}"});
    EXPECT_EQ(describe(start->next().value_or(proto::Response{})),
              R"(openvpn-stdout {"line":"OpenVPN stopped"})");
    start->cancel();
  }
  // After a stop the address of the last tunnel is still reported; only "running" and "status"
  // tell that it is down. Before the first start the list was empty.
  EXPECT_EQ(call("OpenVPNStatus", empty),
            std::vector<std::string>{
                R"(openvpn-status {"ipv4":["10.0.0.1"],"ipv6":[],"running":false,"status":"Disconnected"})"});

  // Carries only the folder, no configuration or credentials, so this start can succeed only from
  // what the first one saved there. The two blocks cannot be swapped.
  const proto::OpenVpnStartFromFileRequest from_file{.resource_path = resource_path.string()};
  {
    auto again = daemon->open("OpenVPNStartFromFile", from_file);
    EXPECT_EQ(read_until_connected(*again), kConnectedStream);
    EXPECT_EQ(call("OpenVPNStop", empty), std::vector<std::string>{"openvpn-stop {}"});
    again->cancel();
  }
  EXPECT_NE(
      daemon->process().output().find("OpenVPN start from file: resource_path=" + resource_path.string()),
      std::string::npos);
}

TEST_F(OpenVpnDaemonTest, ARestartedDaemonStopsTheOpenVpnThatItsKilledPredecessorLeftRunning) {
  daemon.emplace(box, port);
  {
    auto start = daemon->open("OpenVPNStart", start_request());
    ASSERT_EQ(read_until_connected(*start), kConnectedStream);
    // SIGKILL leaves the daemon no chance to stop its child. Waiting for its end makes sure that
    // the port is no longer held by it when the successor starts.
    daemon->process().signal(SIGKILL);
    daemon->process().wait();
  }
  daemon.reset();
  ASSERT_EQ(started_pids().size(), 1u);
  const int orphan = started_pids().front();
  ASSERT_TRUE(winsim::process_start_time(orphan)) << "the tunnel outlives the killed daemon";

  daemon.emplace(box, port);
  {
    auto start = daemon->open("OpenVPNStart", start_request());
    std::vector<std::string> stopped_first = kConnectedStream;
    // Index 2 lies behind "openvpn-status" and "openvpn-started", so the expected order becomes
    // status, started, "OpenVPN stopped", "OpenVPN process started" and so on: the orphan is ended
    // before the new process is reported.
    stopped_first.insert(stopped_first.begin() + 2, R"(openvpn-stdout {"line":"OpenVPN stopped"})");
    EXPECT_EQ(read_until_connected(*start), stopped_first);
    EXPECT_EQ(call("OpenVPNStop", proto::EmptyRequest{}), std::vector<std::string>{"openvpn-stop {}"});
    start->cancel();
  }
  const std::string output = daemon->process().output();
  EXPECT_NE(output.find("Stopping existing OpenVPN instance (PID " + std::to_string(orphan) + ")"),
            std::string::npos)
      << output;
  // The kill must be logged before the new launch. If its line is missing, find gives npos, the
  // largest value, and the comparison fails as well.
  EXPECT_LT(output.find("Killing OpenVPN process PID " + std::to_string(orphan)),
            output.find("Starting OpenVPN: "));
  EXPECT_FALSE(winsim::process_start_time(orphan)) << "the earlier OpenVPN was ended";
  EXPECT_EQ(started_pids().size(), 2u);
}

// What OpenVPN 2.6 prints about a packet that it dropped, and goes on: a junk
// UDP packet from the server's address, a stale or forged one, a failed
// renegotiation on a working key. Then its restart, which loses the tunnel.
TEST_F(OpenVpnDaemonTest, LinesAboutDroppedPacketsKeepTheTunnelAndARestartEndsIt) {
  const std::vector<std::string> dropped = {
      "2026-12-18 08:40:51 TLS Error: unknown opcode received from [AF_INET]10.0.0.1:1194 op=31",
      "2026-12-18 08:40:51 TLS Error: local/remote TLS keys are out of sync: [AF_INET]10.0.0.1:1194 "
      "(received key id: 5, known key ids: [key#0 state=S_GENERATED_KEYS auth=KS_AUTH_TRUE id=0])",
      "2026-12-18 08:40:52 TLS Error: cannot locate HMAC in incoming packet from [AF_INET]10.0.0.1:1194",
      "2026-12-18 08:40:52 TLS Error: incoming packet authentication failed from [AF_INET]10.0.0.1:1194",
      "2026-12-18 08:40:52 Authenticate/Decrypt packet error: packet HMAC authentication failed",
      "2026-12-18 08:40:53 PID_ERR replay-window backtrack occurred [5] [SSL-0] [0_00000000000] 0:12 0:7",
      "2026-12-18 08:40:53 read UDP: Connection reset by peer (WSAECONNRESET) (code=10054)",
      "2026-12-18 08:40:54 TLS Error: TLS handshake failed",
  };
  std::ofstream script(config);
  script << "client\nremote 10.0.0.1 1194 udp\n#winsim stdout Initialization Sequence Completed\n";
  for (const auto& line : dropped) script << "#winsim stdout " << line << "\n";
  // The AEAD line is deliberately absent from the expected list below: the daemon must keep it
  // from the page's stream. "dropped packets done" marks the end of the harmless part, and the
  // pause holds back the restart lines until the test sends SIGUSR1, so the status can be checked
  // in between.
  script << "#winsim stdout AEAD Decrypt error: bad packet ID (may be a replay): [ #7 ]\n"
            "#winsim stdout dropped packets done\n#winsim pause\n"
            "#winsim stdout Inactivity timeout (--ping-restart), restarting\n"
            "#winsim stdout SIGUSR1[soft,ping-restart] received, process restarting\n";
  script.close();
  // Set before the daemon starts, as it inherits its environment then. The debug level lets the
  // reconnect triggers show in the output, which both the absence check and the later wait depend
  // on.
  box.set_env("HALVANE_LOG", "info,halvane_daemon::network::reconnect=debug");
  daemon.emplace(box, port);

  auto start = daemon->open("OpenVPNStart", start_request());
  std::vector<std::string> expected = {"openvpn-status {}", "openvpn-started {}",
                                       R"(openvpn-stdout {"line":"OpenVPN process started"})",
                                       "openvpn-connected {}", "openvpn-connected {}"};
  for (const auto& line : dropped) expected.push_back(R"(openvpn-stdout {"line":")" + line + R"("})");
  expected.push_back(R"(openvpn-stdout {"line":"dropped packets done"})");
  std::vector<std::string> seen;
  // Reads up to the marker line, which is the last one expected, so any extra event before it
  // breaks the comparison.
  while (seen.empty() || seen.back() != expected.back()) {
    const auto next = start->next();
    if (!next) break;
    seen.push_back(describe(*next));
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(call("OpenVPNStatus", proto::EmptyRequest{}),
            std::vector<std::string>{
                R"(openvpn-status {"ipv4":["10.0.0.1"],"ipv6":[],"running":true,)"
                R"("status":"Connected { ipv4: Some(10.0.0.1), ipv6: None, server: None }"})"});
  EXPECT_EQ(daemon->process().output().find("Reconnect trigger: ConnectionLost"), std::string::npos)
      << daemon->process().output();

  const auto runs = nlohmann::json::parse(fs::read_file_no_follow(box.winsim_dir() / "openvpn.json").value());
  ASSERT_EQ(runs["runs"].size(), 1u);
  ::kill(runs["runs"][0]["pid"].get<pid_t>(), SIGUSR1);
  // The time-out line is still passed on as plain output; it is the SIGUSR1 line after it that
  // becomes the error and sets off the reconnect trigger.
  EXPECT_EQ(describe(start->next().value_or(proto::Response{})),
            R"(openvpn-stdout {"line":"Inactivity timeout (--ping-restart), restarting"})");
  EXPECT_EQ(describe(start->next().value_or(proto::Response{})),
            "openvpn-error !OpenVPN restarting: SIGUSR1[soft,ping-restart] received, process restarting");
  EXPECT_TRUE(daemon->process().wait_for_output("Reconnect trigger: ConnectionLost"));
  EXPECT_EQ(call("OpenVPNStop", proto::EmptyRequest{}), std::vector<std::string>{"openvpn-stop {}"});
  start->cancel();
}

// The lines by which OpenVPN 2.6 ends a start or loses a working tunnel still
// end it, each with one error.
TEST_F(OpenVpnDaemonTest, TheLinesThatEndATunnelStillEndIt) {
  // The first case prints two TLS lines and expects the text of the first, so the error comes from
  // the line that came first. "TLS handshake failed" ends nothing in the test above, where the
  // tunnel was already connected.
  const struct {
    std::vector<std::string> lines;
    std::string error;
  } cases[] = {
      {{"TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)",
        "TLS Error: TLS handshake failed"},
       "TLS error: TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network "
       "connectivity)"},
      {{"AUTH: Received control message: AUTH_FAILED"}, "Authentication failed"},
      {{"Initialization Sequence Completed", "Connection reset, restarting [0]"}, "Connection reset"},
      {{"Initialization Sequence Completed",
        "SIGTERM[soft,exit-with-notification] received, process exiting"},
       "process exiting"},
  };
  // One daemon serves all cases, so each must stop its tunnel before the next start; otherwise
  // that start would have an earlier one to deal with.
  daemon.emplace(box, port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::ofstream script(config);
    script << "client\nremote 10.0.0.1 1194 udp\n";
    for (const auto& line : c.lines) script << "#winsim stdout " << line << "\n";
    script.close();
    auto start = daemon->open("OpenVPNStart", start_request());
    std::optional<proto::Response> error;
    while (auto next = start->next()) {
      if (next->error) {
        error = next;
        break;
      }
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), "openvpn-error !" + c.error);
    EXPECT_EQ(call("OpenVPNStop", proto::EmptyRequest{}), std::vector<std::string>{"openvpn-stop {}"});
    start->cancel();
  }
}

TEST_F(OpenVpnDaemonTest, AStopCancelsAStartWhoseCallerLookupIsSlowAndNothingComesUpAfterIt) {
  daemon.emplace(box, port);
  const proto::EmptyRequest empty;
  // Enabled first so that the last check can show that the cancelled start left no interface or
  // server in the kill switch.
  ASSERT_TRUE(daemon->answer("KillSwitchEnable", proto::KillSwitchEnableRequest{.allow_lan = true}).success);
  // The look-up of the caller, before its files are read, is slow.
  const fsys::path faults = box.winsim_dir() / "faults.json";
  std::ofstream(faults) << R"({"GetExtendedTcpTable": {"delay_ms": 3000}})";
  auto start = daemon->open("OpenVPNStart", start_request());
  EXPECT_EQ(describe(start->next().value_or(proto::Response{})), "openvpn-status {}");

  EXPECT_EQ(call("OpenVPNStop", empty), std::vector<std::string>{"openvpn-stop {}"});
  EXPECT_EQ(describe(start->next().value_or(proto::Response{})),
            "openvpn-error !OpenVPN start cancelled by a stop");

  // The look-up goes on in the daemon to its end (its second call of the table
  // comes after the slow one); what it found starts nothing.
  const auto lookups = [&] {
    return nlohmann::json::parse(fs::read_file_no_follow(faults).value_or("{}"))
        .value("GetExtendedTcpTable", nlohmann::json::object())
        .value("calls", 0);
  };
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (lookups() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  ASSERT_GE(lookups(), 2) << daemon->process().output();
  // The second call only shows that the look-up went on. The extra second gives a wrongly
  // continued start time to launch something before the checks.
  std::this_thread::sleep_for(1s);

  EXPECT_TRUE(started_pids().empty()) << "no OpenVPN was launched";
  EXPECT_EQ(call("OpenVPNStatus", empty),
            std::vector<std::string>{
                R"(openvpn-status {"ipv4":[],"ipv6":[],"running":false,"status":"Disconnected"})"});
  EXPECT_EQ(call("KillSwitchStatus", empty),
            std::vector<std::string>{
                R"(killswitch-status {"available":true,"enabled":true,"vpn_interface":null,"vpn_server":null})"});
  start->cancel();
}

TEST_F(OpenVpnDaemonTest, TwoStartsAtOnceLeaveOneOpenVpnRunning) {
  const auto running = [] {
    return std::ranges::count(winsim::recorded_image_names() | std::views::values, "halvane.openvpn.exe");
  };
  daemon.emplace(box, port);
  auto first = daemon->open("OpenVPNStart", start_request());
  auto second = daemon->open("OpenVPNStart", start_request());
  // Each has launched its OpenVPN; the later one stopped the earlier one's first.
  ASSERT_TRUE(first->until("openvpn-started")) << daemon->process().output();
  // Both streams must have reported their launch before the count: two were started, and a count
  // of 1 then means that one was stopped.
  ASSERT_TRUE(second->until("openvpn-started")) << daemon->process().output();
  const std::string output = daemon->process().output();
  EXPECT_NE(output.find("Stopping existing OpenVPN instance"), std::string::npos) << output;
  EXPECT_EQ(running(), 1);

  EXPECT_EQ(call("OpenVPNStop", proto::EmptyRequest{}), std::vector<std::string>{"openvpn-stop {}"});
  EXPECT_EQ(running(), 0);
  first->cancel();
  second->cancel();
}

TEST_F(OpenVpnDaemonTest, RefusesOverlongFieldsAndForeignFoldersWithTheirTextsWritingNothing) {
  daemon.emplace(box, port);
  // One character above the limit of 4096; the 51 arguments below are likewise one above their
  // limit of 50.
  const std::string over(4097, 'x');
  const fsys::path outside = box.root() / "outside";
  fsys::create_directories(outside);

  struct Case {
    // Changes one field of an otherwise valid request, so the refusal can come only from that
    // field.
    std::function<void(proto::OpenVpnStartRequest&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&](auto& r) { r.config_path = over; }, "config_path too long (max 4096 chars)"},
      {[&](auto& r) { r.resource_path = over; }, "resource_path too long (max 4096 chars)"},
      {[&](auto& r) { r.auth_user_pass = over; }, "auth_user_pass too long (max 4096 chars)"},
      {[&](auto& r) { r.status_path = over; }, "status_path too long (max 4096 chars)"},
      {[&](auto& r) { r.log_path = over; }, "log_path too long (max 4096 chars)"},
      {[&](auto& r) { r.file_hash = over; }, "file_hash too long (max 4096 chars)"},
      {[&](auto& r) { r.cli_mode = proto::CliModeConfig{.executable = over}; },
       "cli_mode.executable too long (max 4096 chars)"},
      {[&](auto& r) { r.cli_mode = proto::CliModeConfig{.args = std::vector<std::string>(51, "a")}; },
       "cli_mode.args too many (max 50)"},
      {[&](auto& r) { r.cli_mode = proto::CliModeConfig{.args = {over}}; },
       "cli_mode arg too long (max 4096 chars)"},
      {[&](auto& r) { r.resource_path = outside.string(); },
       "resource_path \"" + outside.string() + "\" lies outside the daemon's folders"},
  };
  for (const Case& c : cases) {
    auto request = start_request();
    c.change(request);
    EXPECT_EQ(call("OpenVPNStart", request), std::vector<std::string>{"openvpn-error !" + c.message});
  }
  EXPECT_EQ(call("OpenVPNStartFromFile", proto::OpenVpnStartFromFileRequest{.resource_path = over}),
            std::vector<std::string>{"openvpn-error !resource_path too long (max 4096 chars)"});
  EXPECT_EQ(
      call("OpenVPNStartFromFile", proto::OpenVpnStartFromFileRequest{.resource_path = outside.string()}),
      std::vector<std::string>{"openvpn-error !resource_path \"" + outside.string() +
                               "\" lies outside the daemon's folders"});
  // Neither folder may hold anything after all the refusals: the checks come before the daemon
  // saves a configuration or makes its key.
  EXPECT_TRUE(fsys::is_empty(outside));
  EXPECT_TRUE(fsys::is_empty(resource_path));
}

}  // namespace
}  // namespace halvane
