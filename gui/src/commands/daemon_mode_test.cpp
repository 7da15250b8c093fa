// Switching the daemon's mode through the stand-in tools: what runs, what arrives, what is
// recorded, and what a refusal leaves behind.

#include <fstream>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "testing/support/gui/command_test_app.hpp"
#include "commands/daemon_mode.hpp"
#include "settings/settings_store.hpp"
#include "winsim/state.hpp"
#include "winsim/store.hpp"

namespace halvane::gui {
namespace {

using testing::FakeAnswer;

// Runs the switch against simulated Windows tools. They keep their state in JSON files, which the
// tests read back to see what a tool received.
class DaemonMode : public CommandTestApp {
 protected:
  // switch_daemon_mode runs sc by its full path, so the simulated tool is linked at that place
  // inside the sandbox.
  void SetUp() override {
    CommandTestApp::SetUp();
    sc = box.root() / "Windows" / "System32" / "sc.exe";
    std::filesystem::create_directories(sc.parent_path());
    std::filesystem::create_symlink(testing::tools_dir() / "sc", sc);
  }

  // A harmless program under the daemon's name in `folder`.
  std::filesystem::path daemon_in(const std::string& folder) {
    auto path = box.root() / folder / "halvanevpn-daemon.exe";
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // permissions change.
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // Makes the named tool call, such as "sc start", fail with `error`. A second fault for the same
  // call replaces the first. A failed assertion in here ends this helper but not the test that
  // called it.
  void fault(const std::string& call, int error) {
    ASSERT_TRUE(winsim::update_state("faults.json", [&](winsim::Json& doc) -> winsim::Outcome<void> {
      doc[call] = {{"nth", 1}, {"error", error}, {"times", 0}};
      return {};
    }));
  }

  // Blocks until the whole switch is done, so the state files can be read straight afterwards.
  Result<DaemonModeResult> switch_to(bool no_service, const std::filesystem::path& daemon) {
    return runtime.block_on(switch_daemon_mode(*handle, no_service, DaemonModeTools{daemon, sc, async::system_clock()}));
  }

  // A state that cannot be read gives an empty object.
  winsim::Json state_file(const char* name) { return winsim::read_state(name).value_or(winsim::Json::object()); }

  // The full text of `sc qc`, in which callers search for the start type; empty when the tool
  // could not be started.
  std::string start_type() {
    auto out = process::run(process::Command{.program = sc.string(), .args = {"qc", "HalvaneVpnDaemon"}});
    return out ? out->stdout_bytes : "";
  }

  // Asks through the command, as the page does. An error reply is a text and therefore also reads
  // as false.
  bool recorded_mode() { return call("get_daemon_mode").value == Json(true); }

  std::filesystem::path sc;
};

TEST_F(DaemonMode, ElevatedLaunchReceivesTheExactPathAndIsRecorded) {
  // The second folder holds all four typographic marks and two plain quotes in a row. The path
  // must come out of PowerShell's parsing unchanged, which fails if one of them is not doubled.
  for (const std::string folder : {"O'Brien", "Owner\u2019s \u2018x\u201b\u201a'' files"}) {
    auto daemon = daemon_in(folder);
    auto result = switch_to(true, daemon);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->message, "Daemon running as elevated process (service disabled)");
    // The list grows with each launch, so the last entry belongs to this round.
    auto launched = state_file("powershell.json")["start_process"].back();
    EXPECT_EQ(launched["file_path"], daemon.string());
    EXPECT_EQ(launched["verb"], "RunAs");
    EXPECT_EQ(launched["window_style"], "Hidden");
    EXPECT_TRUE(launched.contains("pid"));
  }
  EXPECT_TRUE(recorded_mode());
  EXPECT_EQ(state_file("registry.json")["HKLM\\SOFTWARE\\Halvane"]["DaemonNoService"]["data"], 1);
}

TEST_F(DaemonMode, MissingExecutableRunsNoTool) {
  const auto missing = box.root() / "nowhere" / "halvanevpn-daemon.exe";
  auto result = switch_to(true, missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Daemon executable not found at: " + missing.string());
  // These files appear once a tool has stored something, so their absence shows that the check for
  // the executable came first.
  EXPECT_FALSE(std::filesystem::exists(winsim::state_dir() / "powershell.json"));
  EXPECT_FALSE(std::filesystem::exists(winsim::state_dir() / "services.json"));
  EXPECT_FALSE(std::filesystem::exists(winsim::state_dir() / "registry.json"));
  EXPECT_FALSE(recorded_mode());
}

TEST_F(DaemonMode, CancelledElevationKeepsAndRestoresTheServiceMode) {
  auto daemon = daemon_in("bin");
  // The service has to exist with automatic start, or there would be no start type to compare
  // after the restore.
  ASSERT_EQ(process::run(process::Command{.program = sc.string(),
                                          .args = {"create", "HalvaneVpnDaemon", "binPath=", daemon.string(),
                                                   "start=", "auto"}})
                ->exit_code,
            0);
  fault("powershell Start-Process", 1223);
  auto result = switch_to(true, daemon);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->message,
            "UAC elevation failed or was cancelled: Start-Process : This command cannot be run due to the error: The "
            "operation was canceled by the user.");
  EXPECT_FALSE(recorded_mode());
  // By the time the prompt is refused, the service has already been set to disabled, so AUTO_START
  // here proves that the previous mode was put back.
  EXPECT_NE(start_type().find("AUTO_START"), std::string::npos) << start_type();
  EXPECT_FALSE(std::filesystem::exists(winsim::state_dir() / "registry.json"));
}

TEST_F(DaemonMode, ServiceModeSucceedsOnlyWhenTheServiceRuns) {
  auto daemon = daemon_in("bin");
  struct Case {
    std::optional<int> start_fault;
    bool success;
    std::string message;
  } cases[] = {
      {5, false, "Failed to start service: "},
      {1056, true, "Daemon running as Windows service"},
  };
  for (const auto& c : cases) {
    fault("sc start", *c.start_fault);
    auto result = switch_to(false, daemon);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->success, c.success);
    EXPECT_EQ(result->message, c.message);
  }
  // A refused registry write does not undo a switch that succeeded.
  fault("reg add", 5);
  // The fault on "sc start" is still set but does not matter, since the way to the elevated
  // process never starts the service.
  auto result = switch_to(true, daemon);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(recorded_mode());
  // The 0 was written by the successful service case above; the refused write left it there while
  // the store already says elevated.
  EXPECT_EQ(state_file("registry.json")["HKLM\\SOFTWARE\\Halvane"]["DaemonNoService"]["data"], 0);
}

TEST_F(DaemonMode, RecordedModeIsReadAsABoolOnly) {
  auto store = open_settings_store(*handle);
  ASSERT_TRUE(store.has_value());
  (*store)->set("daemon_no_service", "true");
  // The text "true" is not a bool, so it counts as the service mode.
  EXPECT_EQ(call("get_daemon_mode").value, Json(false));
  (*store)->set("daemon_no_service", true);
  EXPECT_EQ(call("get_daemon_mode").value, Json(true));
}

TEST_F(DaemonMode, DaemonPidReadsThePayload) {
  set_up_slot();
  EXPECT_EQ(call("daemon_pid").value, Json("gRPC client not initialized"));
  link();
  // The answers are used in order: one with a pid, one whose payload lacks it, and one that ends
  // without a message. They match the three calls below.
  daemon.script("SystemPid", std::vector<FakeAnswer>{{.messages = {ok("system-pid", R"({"pid":4242})")}},
                                                     {.messages = {ok("system-pid", "{}")}},
                                                     {}});
  EXPECT_EQ(call("daemon_pid").value, Json({{"pid", 4242}}));
  EXPECT_EQ(call("daemon_pid").value, Json({{"pid", 0}}));
  EXPECT_EQ(call("daemon_pid").value, Json("Stream ended without response"));
}

TEST(PowerShellQuoting, DoublesEverySingleQuoteCharacter) {
  // Backslashes and spaces stay as they are, since they have no special meaning inside single
  // quotes.
  EXPECT_EQ(powershell_single_quoted("C:\\Program Files\\x.exe"), "'C:\\Program Files\\x.exe'");
  EXPECT_EQ(powershell_single_quoted("a'b\u2018c\u2019d\u201ae\u201bf"),
            "'a''b\u2018\u2018c\u2019\u2019d\u201a\u201ae\u201b\u201bf'");
}

}  // namespace
}  // namespace halvane::gui
