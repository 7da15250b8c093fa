// The Halvane program on a real X server with a notification area (trayer): its tray icon shows
// up and tells its tooltip on hovering, a left click on it hides and shows the window, closing
// the window keeps the program and its icon, and the menu's "Exit" ends the program with its
// state saved. Pictures of the hover and of the open menu are kept in the build folder. The test
// build of the program runs against the stand-in provider backend, so its page starts up fully.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "base/process.hpp"
#include "testing/support/child_process.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/python_server.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"

// Last: Xlib defines names such as Status.
#include <X11/Xlib.h>

namespace halvane {
namespace {

using namespace std::chrono_literals;

// xdotool on the test's display; its output, or nothing when it failed.
std::optional<std::string> xdotool(const std::string& display, std::vector<std::string> args) {
  auto result = process::run({.program = "xdotool", .args = std::move(args), .env = {{"DISPLAY", display}},
                              .timeout = std::chrono::seconds(30)});
  if (!result || result->exit_code != 0) return std::nullopt;
  return result->stdout_bytes;
}

// The program's visible windows: the main window ("Halvane"), and the icon's tooltip, which GTK
// names after the program file ("Halvane-test").
std::vector<std::string> shown_windows(const std::string& display) {
  std::vector<std::string> ids;
  std::istringstream found(
      xdotool(display, {"search", "--onlyvisible", "--name", "^Halvane(-test)?$"}).value_or(""));
  for (std::string id; found >> id;) ids.push_back(id);
  return ids;
}

// Waits until the main window is shown or hidden as asked.
bool wait_main_window(const std::string& display, const std::string& main, bool shown) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ids = shown_windows(display);
    if ((std::find(ids.begin(), ids.end(), main) != ids.end()) == shown) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Waits for the icon's tooltip: a window of the program's other than the main one; its size.
std::optional<testing::WindowGeometry> wait_tooltip(const std::string& display, const std::string& main) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& id : shown_windows(display)) {
      if (id == main) continue;
      if (auto geometry = testing::window_geometry(display, id)) return *geometry;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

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

// The centre of the tray icon: the one icon trayer holds.
std::optional<std::pair<int, int>> tray_icon_centre(const std::string& display) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto found = xdotool(display, {"search", "--onlyvisible", "--class", "trayer"})) {
      std::istringstream ids(*found);
      for (std::string id; ids >> id;) {
        auto geometry = testing::window_geometry(display, id);
        // trayer's panel is as wide as what it holds: an icon at least 16 pixels wide.
        if (geometry && geometry->width >= 16 && geometry->height >= 16)
          return std::pair{geometry->x + geometry->width / 2, geometry->y + geometry->height / 2};
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

bool click_at(const std::string& display, std::pair<int, int> at, const std::string& button) {
  return xdotool(display, {"mousemove", std::to_string(at.first), std::to_string(at.second), "click", button})
      .has_value();
}

std::filesystem::path artefact(const std::string& name) { return testing::bin_dir().parent_path() / name; }

// The program's folders and settings inside the sandbox, on the given display.
void prepare_environment(testing::Sandbox& box, const std::string& display) {
  box.set_env("DISPLAY", display);
  box.use_private_desktop_folders();
  box.set_env("NO_COLOR", "1");
  // The front end's start handshake is logged at debug level.
  box.set_env("HALVANE_LOG", "info,halvanevpn_lib::commands::app=debug");
  box.set_env("HALVANE_GRPC_PORT", std::to_string(testing::free_local_port()));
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

TEST(GuiTrayTest, TrayIconTogglesTheWindowKeepsTheProgramOnCloseAndQuitsFromItsMenu) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  prepare_environment(box, display.name());
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  testing::ChildProcess area("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                 "--height", "24", "--SetDockType", "false"});
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});

  auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
  ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();
  // The page's start shows the window once more: the clicks come after it.
  ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();
  std::this_thread::sleep_for(1s);
  auto icon = tray_icon_centre(display.name());
  ASSERT_TRUE(icon) << "the notification area never showed the icon:\n" << gui.output() << area.output();

  // Hovering shows the tooltip ("Halvane - Disconnected") beside the icon.
  ASSERT_TRUE(xdotool(display.name(), {"mousemove", std::to_string(icon->first), std::to_string(icon->second)}));
  auto tooltip = wait_tooltip(display.name(), *window);
  ASSERT_TRUE(tooltip) << "no tooltip appeared:\n" << gui.output();
  EXPECT_GT(tooltip->width, 100) << "the tooltip is too narrow for its text";
  EXPECT_LT(std::abs(tooltip->x + tooltip->width - icon->first), 200) << "the tooltip is not beside the icon";
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-tray-tooltip.png")));

  // A left click hides the window, another shows it.
  ASSERT_TRUE(click_at(display.name(), *icon, "1"));
  EXPECT_TRUE(wait_main_window(display.name(), *window, false)) << gui.output();
  ASSERT_TRUE(click_at(display.name(), *icon, "1"));
  EXPECT_TRUE(wait_main_window(display.name(), *window, true)) << gui.output();

  // Closing the window hides it; the program and its icon stay.
  ASSERT_TRUE(request_close(display.name(), *window));
  EXPECT_TRUE(wait_main_window(display.name(), *window, false)) << gui.output();
  EXPECT_EQ(::kill(gui.pid(), 0), 0) << "the program ended on closing its window";
  ASSERT_TRUE(click_at(display.name(), *icon, "1"));
  EXPECT_TRUE(wait_main_window(display.name(), *window, true)) << "the icon no longer answers:\n" << gui.output();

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
  prepare_environment(box, display.name());
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  // The push service's TLS side uses the backend's test certificates.
  const auto tls = backend.ca().parent_path();
  testing::PythonServer push("push_server.py",
                             {"--cert", (tls / "server.pem").string(), "--key", (tls / "server.key").string()},
                             "stand-in push service");
  const std::string push_url = "http://127.0.0.1:" + std::to_string(push.port());
  box.set_env("HALVANE_PUSH_CHECKIN_URL", push_url + "/checkin");
  box.set_env("HALVANE_PUSH_REGISTER_URL", push_url + "/c2dm/register3");
  box.set_env("HALVANE_PUSH_INSTALLATIONS_URL", push_url + "/v1/projects/");
  box.set_env("HALVANE_PUSH_REGISTRATIONS_URL", push_url + "/v1/projects/");
  box.set_env("HALVANE_PUSH_MCS_PORT", std::to_string(push.get("/_info").at("mcs_port").get<int>()));
  box.set_env("HALVANE_PUSH_MCS_CA_FILE", backend.ca().string());
  testing::ChildProcess area("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                 "--height", "24", "--SetDockType", "false"});
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
  ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();
  auto icon = tray_icon_centre(display.name());
  ASSERT_TRUE(icon) << "the notification area never showed the icon:\n" << gui.output() << area.output();

  // The menu, then "Connect to..." (below "Show Window"), then its submenu: a popup of its own,
  // tall enough for the stand-in's two servers.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (backend.requests("GET /api/appconfig.json").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(click_at(display.name(), *icon, "3"));
  std::this_thread::sleep_for(500ms);
  const auto with_menu = shown_windows(display.name());
  ASSERT_TRUE(xdotool(display.name(), {"key", "--delay", "200", "Down", "Down", "Right"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-tray-servers.png")));
  int submenu_height = 0;
  for (const auto& id : shown_windows(display.name())) {
    if (std::find(with_menu.begin(), with_menu.end(), id) != with_menu.end()) continue;
    if (auto geometry = testing::window_geometry(display.name(), id)) submenu_height = geometry->height;
  }
  EXPECT_GE(submenu_height, 40) << "no submenu of two servers opened; see gui-tray-servers.png";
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

TEST(GuiTrayTest, SigtermEndsTheProgramAsTheMenusExitDoes) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  prepare_environment(box, display.name());
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
  ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();

  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(), 0) << gui.output();
  expect_saved_at_exit(box);
}

}  // namespace
}  // namespace halvane
