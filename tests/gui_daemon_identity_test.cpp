// The GUI program's daemon link against the daemon's own program run by an unprivileged user on
// the daemon's port, as anyone may run it from the product folder while the service is stopped:
// the link refuses that listener before sending anything, and the daemon run as root (LocalSystem
// on the stand-in) is still reached. Needs root to run a second user; skipped otherwise.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/async/runtime.hpp"
#include "grpc/client/daemon_client.hpp"
#include "state/app_state.hpp"
#include "testing/support/log_capture.hpp"
#include "tests/daemon_run.hpp"
#include "tests/link_monitor.hpp"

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
  const std::string refusal = "is not the daemon: process " + std::to_string(user_copy->pid()) + " runs \"" +
                              (testing::bin_dir() / "halvanevpn-daemon").string() +
                              "\" as S-1-5-21-0-0-0-65534, neither LocalSystem nor an elevated administrator";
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

}  // namespace
}  // namespace halvane
