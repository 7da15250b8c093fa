// scripts/start as a newcomer meets it (scripts/run sets up and builds, then hands over to it), on
// a private X server with nothing else prepared: it makes its certificates, starts the stand-in
// hosts, the daemon and the test build of the program, which onboards with the stand-in backend,
// opens its event stream through the HTTPS tunnel, registers for push messages and shows its
// dashboard. Ctrl+C to the script then stops all of it: no process of the run is left, and no
// lock, PID or socket file.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "testing/support/child_process.hpp"
#include "testing/support/gui_road.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/python_server.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/webdriver.hpp"
#include "testing/support/x_display.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

template <class Done>
bool eventually(Done done, std::chrono::seconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// The processes whose environment names `marker` ("NAME=value"), with their command lines.
std::vector<std::string> processes_with(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string variables{std::istreambuf_iterator<char>(environ), {}};
    if (variables.find('\0' + marker + '\0') == std::string::npos && !variables.starts_with(marker + '\0')) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string command{std::istreambuf_iterator<char>(cmdline), {}};
    std::replace(command.begin(), command.end(), '\0', ' ');
    found.push_back(pid + ": " + command);
  }
  return found;
}

// Lock, PID and socket files below `folder`, apart from the Windows stand-in's own state folder
// `winsim`, whose files each keep a lock file beside them for good.
std::vector<std::string> lock_files(const std::filesystem::path& folder, const std::filesystem::path& winsim) {
  std::vector<std::string> found;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it){}; ++it) {
    if (it->path() == winsim) {
      it.disable_recursion_pending();
      continue;
    }
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".lock") || name.ends_with(".pid") || name.ends_with(".sock")) found.push_back(entry.path());
  }
  return found;
}

std::uint16_t streams_open() {
  return testing::get_local_json(testing::kTestBuildBackendPort, "/_info", "stand-in provider backend")
      .at("streams")
      .get<std::uint16_t>();
}

bool requested(const std::string& method, const std::string& path) {
  for (const auto& request :
       testing::get_local_json(testing::kTestBuildBackendPort, "/_requests", "stand-in provider backend")) {
    if (request.at("method") == method && request.at("path") == path) return true;
  }
  return false;
}

TEST(LocalRunTest, StartsTheClientAgainstTheStandInsAndCtrlCStopsAllOfIt) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  testing::prepare_gui_environment(box, display.name());
  const testing::MachinePortLock backend_port(testing::kTestBuildBackendPort);
  const auto run = box.root() / "run";
  box.set_env("HALVANE_BUILD_DIR", testing::bin_dir().parent_path().string());
  box.set_env("HALVANE_RUN_DIR", run.string());
  box.unset_env("HALVANE_RUN_PRODUCTION");
  box.unset_env("HALVANE_CRASH_DSN");
  const auto script = testing::testing_script("provider_backend.py").parent_path().parent_path() / "scripts" / "start";

  testing::ChildProcess started(script, {});
  // The page's start handshake: the version gate opened, so the backend answered.
  ASSERT_TRUE(started.wait_for_output("[frontend_ready] emit SetConnectionInfo", 120s)) << started.output();
  auto window = testing::wait_for_window(display.name(), "^Halvane$", 30s);
  ASSERT_TRUE(window) << started.output();
  EXPECT_TRUE(eventually([] { return requested("POST", "/api/onboarding"); })) << started.output();
  // The event stream reached the stand-in through the HTTPS tunnel with the certificate made at start.
  EXPECT_TRUE(eventually([] { return streams_open() > 0; })) << started.output();
  // The push registration went to the stand-in push service, and its token on to the backend.
  EXPECT_TRUE(eventually([] { return requested("POST", "/api/device/pushtoken"); })) << started.output();
  const auto shots = testing::artefact_dir("local-run");
  std::filesystem::create_directories(shots);
  const auto shot = shots / "dashboard.png";
  EXPECT_TRUE(testing::save_screenshot(display.name(), shot));
  EXPECT_TRUE(std::filesystem::exists(run / "tls" / "ca.pem"));

  started.signal(SIGINT);
  EXPECT_EQ(started.wait(), 130) << started.output();
  const std::string marker = "HALVANE_WINSIM_DIR=" + (run / "winsim").string();
  EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, 20s))
      << ::testing::PrintToString(processes_with(marker)) << started.output();
  EXPECT_EQ(lock_files(box.root(), run / "winsim"), std::vector<std::string>{}) << started.output();
}

}  // namespace
}  // namespace halvane
