// The real program ends promptly however it is asked to, in the state a user has it in most: its
// page holds the provider backend's event stream open, a stream that never ends. SIGTERM, SIGINT
// (Ctrl+C in a terminal) and the tray menu's "Exit" each end it within two seconds, with its state
// saved.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "testing/support/gui_road.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// How long the program may take to end once asked.
constexpr auto kExitDeadline = 2s;

enum class Ending { Sigterm, Sigint, TrayExit };

std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
  switch (info.param) {
    case Ending::Sigterm:
      return "Sigterm";
    case Ending::Sigint:
      return "Sigint";
    case Ending::TrayExit:
      return "TrayExit";
  }
  return "";
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

class GuiExit : public ::testing::TestWithParam<Ending> {
 protected:
  GuiExit() {
    testing::prepare_gui_environment(box, display.name());
    backend.emplace(box.root() / "backend", testing::kTestBuildBackendPort);
    // The app config's event stream host is reached through the stand-in's tunnel, with the test CA.
    box.set_env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(backend->port()));
    box.set_env("HALVANE_HTTP_CA_FILE", backend->ca().string());
    area = testing::start_notification_area();
  }

  // Picks "Exit", the menu's last entry, from the icon's menu; true once the menu has taken the
  // choice (it closes). The keys are sent again while the menu stays open.
  bool choose_exit_from_tray() {
    auto icon = testing::tray_icon_centre(display.name());
    if (!icon) return false;
    auto menu = testing::open_tray_menu(display.name(), *icon);
    if (!menu) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!testing::xdotool(display.name(), {"key", "--delay", "100", "Up", "Return"})) return false;
      if (eventually(
              [&] {
                auto shown = testing::visible_windows(display.name());
                return std::find(shown.begin(), shown.end(), menu->window) == shown.end();
              },
              3s))
        return true;
    }
    return false;
  }

  testing::Sandbox box;
  testing::VirtualDisplay display;
  std::optional<testing::ProviderBackend> backend;
  std::unique_ptr<testing::ChildProcess> area;
};

TEST_P(GuiExit, EndsWithinTwoSecondsWhileTheEventStreamIsOpen) {
  auto gui = testing::start_program();
  ASSERT_TRUE(eventually([&] { return backend->open_streams() >= 1; }, 60s))
      << "the page never opened the event stream:\n"
      << gui->output();

  switch (GetParam()) {
    case Ending::Sigterm:
      gui->signal(SIGTERM);
      break;
    case Ending::Sigint:
      gui->signal(SIGINT);
      break;
    case Ending::TrayExit:
      ASSERT_TRUE(choose_exit_from_tray()) << "the tray menu never took \"Exit\":\n" << gui->output();
      break;
  }
  auto code = gui->wait_for_exit(kExitDeadline);
  ASSERT_TRUE(code) << "the program still ran " << kExitDeadline.count() << " s after it was asked to end:\n"
                    << gui->output();
  EXPECT_EQ(*code, 0) << gui->output();
  EXPECT_TRUE(std::filesystem::exists(box.root() / "LocalAppData" / "com.halvane.app" / ".window-state.json"))
      << "the window state was not saved at exit";
}

INSTANTIATE_TEST_SUITE_P(Endings, GuiExit,
                         ::testing::Values(Ending::Sigterm, Ending::Sigint, Ending::TrayExit), ending_name);

}  // namespace
}  // namespace halvane
