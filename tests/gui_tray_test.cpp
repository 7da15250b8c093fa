// The Halvane program on a real X server with a notification area (trayer): its tray icon shows
// up and tells its tooltip on hovering, a left click on it hides and shows the window, closing
// the window keeps the program and its icon, and the menu's "Exit" ends the program with its
// state saved. Pictures of the hover and of the open menu are kept in the build folder. The test
// build of the program runs against the stand-in provider backend, so its page starts up fully.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "base/json.hpp"
#include "testing/support/gui_road.hpp"

// Last: Xlib defines names such as Status.
#include <X11/Xlib.h>

namespace halvane {
namespace {

using namespace std::chrono_literals;
using testing::artefact;
using testing::click_at;
using testing::xdotool;

// The close button as a window manager passes it on: WM_DELETE_WINDOW to the window.
bool request_close(const std::string& display, const std::string& window) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(x);
  return sent;
}

// The state the program saves at exit: the window state, and the settings with the first
// launch marked.
void expect_saved_at_exit(const testing::Sandbox& box) {
  auto state = box.root() / "LocalAppData" / "com.halvane.app" / ".window-state.json";
  EXPECT_TRUE(std::filesystem::exists(state)) << "the window state was not saved at exit";
  std::ifstream settings(box.root() / "AppData" / "com.halvane.app" / "settings.json");
  ASSERT_TRUE(settings) << "no settings were saved";
  auto saved = json::parse(std::string(std::istreambuf_iterator<char>(settings), {}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->value("first_launch_done", false), true);
}

// The program's surroundings: a sandbox, an X server with a notification area, the program's
// environment and the stand-in provider backend.
class GuiTray : public ::testing::Test {
 protected:
  GuiTray() {
    testing::prepare_gui_environment(box, display.name());
    backend.emplace(box.root() / "backend", testing::kTestBuildBackendPort);
    area = testing::start_notification_area();
  }

  testing::Sandbox box;
  testing::VirtualDisplay display;
  std::optional<testing::ProviderBackend> backend;
  std::unique_ptr<testing::ChildProcess> area;
};

TEST_F(GuiTray, TrayIconTogglesTheWindowKeepsTheProgramOnCloseAndQuitsFromItsMenu) {
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});

  auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
  ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();
  // The page's start shows the window once more: the clicks come after it.
  ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();
  std::this_thread::sleep_for(1s);
  auto icon = testing::tray_icon_centre(display.name());
  ASSERT_TRUE(icon) << "the notification area never showed the icon:\n" << gui.output() << area->output();

  // Hovering shows the tooltip ("Halvane - Disconnected") beside the icon.
  ASSERT_TRUE(testing::hover(display.name(), *icon));
  auto tooltip = testing::wait_tooltip(display.name(), *window);
  ASSERT_TRUE(tooltip) << "no tooltip appeared:\n" << gui.output();
  EXPECT_GT(tooltip->width, 100) << "the tooltip is too narrow for its text";
  EXPECT_LT(std::abs(tooltip->x + tooltip->width - icon->first), 200) << "the tooltip is not beside the icon";
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-tray-tooltip.png")));

  // A left click hides the window, another shows it.
  ASSERT_TRUE(click_at(display.name(), *icon, "1"));
  EXPECT_TRUE(testing::wait_window_shown(display.name(), *window, false)) << gui.output();
  ASSERT_TRUE(click_at(display.name(), *icon, "1"));
  EXPECT_TRUE(testing::wait_window_shown(display.name(), *window, true)) << gui.output();

  // Closing the window hides it; the program and its icon stay.
  ASSERT_TRUE(request_close(display.name(), *window));
  EXPECT_TRUE(testing::wait_window_shown(display.name(), *window, false)) << gui.output();
  EXPECT_EQ(::kill(gui.pid(), 0), 0) << "the program ended on closing its window";
  ASSERT_TRUE(click_at(display.name(), *icon, "1"));
  EXPECT_TRUE(testing::wait_window_shown(display.name(), *window, true)) << "the icon no longer answers:\n" << gui.output();

  // The menu opens on the right button; its last item is "Exit".
  ASSERT_TRUE(click_at(display.name(), *icon, "3"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-tray-menu.png")));
  ASSERT_TRUE(xdotool(display.name(), {"key", "--delay", "100", "Up", "Return"}));
  EXPECT_EQ(gui.wait(), 0) << gui.output();
  expect_saved_at_exit(box);
}

// The page's first start onboards once with the stand-in backend, hands the app configuration's
// server list to the tray (its "Connect to..." item opens a submenu of the servers) and records
// the program's push token, registered with the stand-in push service, with the backend.
TEST(GuiTrayTest, FirstStartOnboardsOnceFillsTheTraysServerMenuAndRecordsThePushToken) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  testing::prepare_gui_environment(box, display.name());
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  auto push = testing::start_push_service(box, backend);
  auto area = testing::start_notification_area();
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
  ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();
  auto icon = testing::tray_icon_centre(display.name());
  ASSERT_TRUE(icon) << "the notification area never showed the icon:\n" << gui.output() << area->output();

  // The menu, then "Connect to..." (below "Show Window"), then its submenu: a popup of its own,
  // tall enough for the stand-in's two servers.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (backend.requests("GET /api/appconfig.json").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
  auto submenu = testing::open_servers_submenu(display.name(), *icon);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-tray-servers.png")));
  EXPECT_GE(submenu ? submenu->height : 0, 40) << "no submenu of two servers opened; see gui-tray-servers.png";
  ASSERT_TRUE(xdotool(display.name(), {"key", "Escape", "Escape"}));

  EXPECT_EQ(backend.requests("POST /api/onboarding").size(), 1u) << backend.requests().dump(1);

  const auto token_deadline = std::chrono::steady_clock::now() + 30s;
  std::string token;
  while (token.empty() && std::chrono::steady_clock::now() < token_deadline) {
    for (const auto& request : backend.requests("POST /api/device/pushtoken")) {
      token = request.at("body").value("nativeToken", "");
    }
    if (token.empty()) std::this_thread::sleep_for(200ms);
  }
  // The stand-in push service issues "fcm-token-<n>".
  EXPECT_TRUE(token.starts_with("fcm-token-")) << "the backend did not get the push service's token: \"" << token
                                               << "\"\n"
                                               << gui.output();
}

// The page keeps the language it was given in the settings ("language") and tells the program
// only of a change. After German was chosen, a new start shows the tray in German from the first:
// its menu is as wide as "Geschwindigkeitstest" needs, wider than the English one of the run before.
TEST_F(GuiTray, TheTraySpeaksTheKeptLanguageAfterARestart) {
  const auto settings = box.root() / "AppData" / "com.halvane.app" / "settings.json";

  // One run of the program: the menu its icon opens, then the end as the tray's "Exit" has it.
  auto run_menu = [&](const char* name) -> std::optional<testing::OpenMenu> {
    testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
    EXPECT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();
    std::this_thread::sleep_for(1s);
    auto icon = testing::tray_icon_centre(display.name());
    EXPECT_TRUE(icon) << "the notification area never showed the icon:\n" << gui.output();
    auto menu = icon ? testing::open_tray_menu(display.name(), *icon) : std::nullopt;
    EXPECT_TRUE(testing::save_screenshot(display.name(), artefact(std::string("gui-tray-menu-") + name + ".png")));
    EXPECT_TRUE(xdotool(display.name(), {"key", "Escape"}));
    gui.signal(SIGTERM);
    EXPECT_EQ(gui.wait(), 0) << gui.output();
    if (std::string(name) == "german") {
      EXPECT_NE(gui.output().find("for locale de_DE"), std::string::npos) << gui.output();
    }
    return menu;
  };

  auto english = run_menu("english");
  ASSERT_TRUE(english);
  // The page's choice of German, as it keeps it.
  std::ifstream kept(settings);
  ASSERT_TRUE(kept) << "no settings were saved";
  auto saved = json::parse(std::string(std::istreambuf_iterator<char>(kept), {}));
  ASSERT_TRUE(saved);
  (*saved)["language"] = "de_DE";
  std::ofstream(settings) << saved->dump();

  auto german = run_menu("german");
  ASSERT_TRUE(german);
  EXPECT_GT(german->picture.width, english->picture.width) << "the tray menu kept its English texts";
}

// In tray mode the window is a panel that hides when it loses the focus; opening the tray's menu
// takes the focus from it. The first right click on the icon while the panel is shown opens the
// menu, which then offers to show the hidden panel again.
TEST_F(GuiTray, InTrayModeTheFirstRightClickOnTheIconOpensTheMenu) {
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {"--tray-mode"});
  auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
  ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();
  ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();
  std::this_thread::sleep_for(1s);
  auto icon = testing::tray_icon_centre(display.name());
  ASSERT_TRUE(icon) << "the notification area never showed the icon:\n" << gui.output() << area->output();
  ASSERT_TRUE(testing::wait_window_shown(display.name(), *window, true)) << "the panel is not shown";

  auto menu = testing::open_tray_menu(display.name(), *icon);
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-tray-mode-menu.png")));
  // Taller than the icon's tooltip, which also shows up as a window of the program's.
  ASSERT_TRUE(menu && menu->picture.height > 100)
      << "the first right click opened no menu; see gui-tray-mode-menu.png\n" << gui.output();
  EXPECT_TRUE(testing::wait_window_shown(display.name(), *window, false)) << "the panel stayed on losing the focus";
  // Its first entry shows the panel again.
  ASSERT_TRUE(xdotool(display.name(), {"key", "--delay", "100", "Down", "Return"}));
  EXPECT_TRUE(testing::wait_window_shown(display.name(), *window, true)) << "the menu's first entry did not show the panel";
}

TEST(GuiTrayTest, SigtermEndsTheProgramAsTheMenusExitDoes) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  testing::prepare_gui_environment(box, display.name());
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
  ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();

  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(), 0) << gui.output();
  expect_saved_at_exit(box);
}

}  // namespace
}  // namespace halvane
