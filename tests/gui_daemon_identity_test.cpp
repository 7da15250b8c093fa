// The GUI program's daemon link against the daemon's own program run by an unprivileged user on
// the daemon's port, as anyone may run it from the product folder while the service is stopped:
// the link refuses that listener before sending anything, and the daemon run as root (LocalSystem
// on the stand-in) is still reached. And the link of a standard user's GUI program, which may not
// open the daemon's token, against the daemon as the service and in an administrator's console.
// Needs root to run a second user; skipped otherwise.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/async/runtime.hpp"
#include "base/process.hpp"
#include "grpc/client/daemon_client.hpp"
#include "state/app_state.hpp"
#include "testing/support/log_capture.hpp"
#include "tests/daemon_run.hpp"
#include "tests/link_monitor.hpp"
#include "winsim/processes.hpp"
#include "winsim/store.hpp"

namespace halvane {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kUser = 65534;

class GuiDaemonIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    box.set_env("NO_COLOR", "1");
    box.set_env("HALVANE_LOG", "info");
    box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
    ::chmod(box.root().c_str(), 0711);  // the user reaches its own folders, and nothing else
    runtime.block_on([](gui::AppState& state) -> asio::awaitable<void> {
      *co_await state.client_slot.lock() = gui::DaemonClientPair{};
    }(state));
  }
  void TearDown() override {
    monitor.abort();
    runtime.shutdown();
    // A service process that a failed test left running.
    auto services = winsim::read_state("services.json");
    if (!services || !services->contains("HalvaneVpnDaemon")) return;
    const auto& runtime_record = (*services)["HalvaneVpnDaemon"]["runtime"];
    const int pid = runtime_record.value("pid", 0);
    if (pid > 0 && winsim::process_alive(pid, runtime_record.value("process_start_time", std::uint64_t{0})))
      ::kill(pid, SIGKILL);
  }

  // The daemon's program run by the user with machine folders of its own.
  std::unique_ptr<testing::ChildProcess> start_as_user() {
    const fsys::path home = box.root() / "user";
    std::vector<std::string> args = {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                                     "--clear-groups", "--", "/usr/bin/env"};
    const std::pair<const char*, const char*> folders[] = {
        {"HALVANE_WINSIM_DIR", "winsim"}, {"PROGRAMDATA", "ProgramData"},   {"LOCALAPPDATA", "LocalAppData"},
        {"APPDATA", "AppData"},           {"SYSTEMROOT", "Windows"},        {"PROGRAMFILES", "ProgramFiles"},
        {"PROGRAMFILES(X86)", "ProgramFilesX86"}};
    fsys::create_directories(home);
    EXPECT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    for (const auto& [variable, folder] : folders) {
      fsys::create_directories(home / folder);
      EXPECT_EQ(::chown((home / folder).c_str(), kUser, kUser), 0);
      args.push_back(std::string(variable) + "=" + (home / folder).string());
    }
    // Under ThreadSanitizer the copy reports nothing: the suppressions file need not be readable to its user.
    args.push_back("TSAN_OPTIONS=report_bugs=0");
    args.push_back((testing::bin_dir() / "halvanevpn-daemon").string());
    auto daemon = std::make_unique<testing::ChildProcess>("/usr/bin/setpriv", args);
    EXPECT_TRUE(daemon->wait_for_output("Auth token written to ", 2min)) << daemon->output();
    user_token = home / "ProgramData" / "Halvane" / "run" / "auth_token";
    return daemon;
  }

  // The link alone (gui-link-probe) run by the user, with the program's token file and check. On
  // Windows every account sees the owners of listening sockets; the stand-in reads them from
  // /proc/<pid>/fd, which Linux shows another user only with these two capabilities, so the probe
  // gets them and nothing else of root's rights: to the stand-in's access rules it is a standard user.
  std::unique_ptr<testing::ChildProcess> start_link_as_user() {
    return std::make_unique<testing::ChildProcess>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                                 "--clear-groups", "--inh-caps=+dac_read_search,+sys_ptrace",
                                 "--ambient-caps=+dac_read_search,+sys_ptrace", "--", "/usr/bin/env",
                                 "TSAN_OPTIONS=report_bugs=0", (testing::bin_dir() / "gui-link-probe").string()});
  }

  std::filesystem::path run_folder() const { return box.program_data() / "Halvane" / "run"; }

  testing::Sandbox box;
  const std::uint16_t port = testing::free_local_port();
  const fsys::path gui_token = box.root() / "gui_token";
  fsys::path user_token;
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  gui::AppState state;
  testing::MonitorReports reports;
  async::TaskHandle monitor;
};

TEST_F(GuiDaemonIdentityTest, TheDaemonsProgramRunByAUserGetsNothingAndTheDaemonStillDoes) {
  testing::LogCapture logs;
  auto user_copy = start_as_user();
  // The link even holds the token that this copy would accept: sending it would be answered.
  fsys::copy_file(user_token, gui_token);
  monitor = testing::start_link_monitor(runtime, state, gui_token, reports);
  const std::string seen = reports.wait_for_tail("00");
  EXPECT_TRUE(seen.ends_with("00") && seen.find('1') == std::string::npos) << seen;
  const std::string refusal = "is not the daemon: process " + std::to_string(user_copy->pid()) +
                              " is neither the service HalvaneVpnDaemon (it is not registered) nor the daemon's "
                              "recorded process";
  bool refused = false;
  for (const std::string& message : logs.messages(log::Level::Warn)) refused |= message.find(refusal) != std::string::npos;
  EXPECT_TRUE(refused) << "no warning holds: " << refusal;
  auto copy = runtime.block_on(gui::get_client(state));
  EXPECT_FALSE(copy) << "no client reached the commands";
  user_copy->signal(SIGINT);
  EXPECT_EQ(user_copy->wait(), 0);
  EXPECT_EQ(user_copy->output().find("System pong request received"), std::string::npos) << user_copy->output();

  testing::DaemonRun daemon(box, port);
  fsys::copy_file(box.program_data() / "Halvane" / "run" / "auth_token", gui_token,
                  fsys::copy_options::overwrite_existing);
  EXPECT_TRUE(reports.wait_for_tail("1").ends_with("1"));
  EXPECT_TRUE(daemon.process().wait_for_output("System pong request received")) << daemon.process().output();
  daemon.process().signal(SIGINT);
  EXPECT_EQ(daemon.process().wait(), 0);
}

process::Output sc(std::vector<std::string> args) {
  auto out = process::run({.program = "sc", .args = std::move(args), .timeout = 60s});
  EXPECT_TRUE(out) << out.error().to_string();
  return out.value_or(process::Output{});
}

// Waits until `path` exists, for a while.
bool appears(const fsys::path& path) {
  for (auto deadline = std::chrono::steady_clock::now() + 2min; std::chrono::steady_clock::now() < deadline;) {
    if (fsys::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(GuiDaemonIdentityTest, AStandardUsersLinkReachesTheService) {
  const fsys::path daemon = testing::bin_dir() / "halvanevpn-daemon";
  ASSERT_EQ(sc({"create", "HalvaneVpnDaemon", "binPath=", "\"" + daemon.string() + "\" --service"}).exit_code, 0);
  const auto started = sc({"start", "HalvaneVpnDaemon"});
  ASSERT_EQ(started.exit_code, 0) << started.stdout_bytes;
  ASSERT_TRUE(appears(run_folder() / "daemon_process.json"));
  // Only the Service Control Manager can vouch for the listener now.
  fsys::remove(run_folder() / "daemon_process.json");

  auto link = start_link_as_user();
  EXPECT_TRUE(link->wait_for_output("backend-connected 1", 1min)) << link->output();
  const std::string log_path = (box.winsim_dir() / "logs" / "HalvaneVpnDaemon.log").string();
  EXPECT_TRUE(link->output().find("is not the daemon") == std::string::npos) << link->output();
  link->signal(SIGTERM);
  EXPECT_EQ(link->wait(), 0);
  EXPECT_EQ(sc({"stop", "HalvaneVpnDaemon"}).exit_code, 0);
  std::ifstream log(log_path);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {}).find("System pong request received"),
            std::string::npos);
}

TEST_F(GuiDaemonIdentityTest, AStandardUsersLinkReachesAnAdministratorsDaemonInTheConsole) {
  // The service is registered but stopped: the daemon that listens is the console's.
  ASSERT_EQ(sc({"create", "HalvaneVpnDaemon", "binPath=",
                "\"" + (testing::bin_dir() / "halvanevpn-daemon").string() + "\" --service"})
                .exit_code,
            0);
  testing::DaemonRun daemon(box, port);
  // As the stand-in's Start-Process records the daemon an administrator starts elevated.
  ASSERT_TRUE(winsim::record_process(daemon.process().pid(), "halvanevpn-daemon.exe"));
  ASSERT_TRUE(appears(run_folder() / "daemon_process.json"));

  auto link = start_link_as_user();
  EXPECT_TRUE(link->wait_for_output("backend-connected 1", 1min)) << link->output();
  EXPECT_TRUE(daemon.process().wait_for_output("System pong request received")) << daemon.process().output();
  link->signal(SIGTERM);
  EXPECT_EQ(link->wait(), 0);
  daemon.process().signal(SIGINT);
  EXPECT_EQ(daemon.process().wait(), 0);
}

}  // namespace
}  // namespace halvane
