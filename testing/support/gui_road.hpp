#pragma once
// The real program (the test build, Halvane-test) on a private X server with a notification area,
// beside the real daemon and the stand-in provider backend, and what a test needs to drive its tray
// icon as a user would: find the icon, hover it, click it, open its menus and pick an entry.
// Failures to start throw std::runtime_error; the tray helpers answer nothing or false.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/support/child_process.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/python_server.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"

namespace halvane::testing {

// The program's folders inside the sandbox, its display and log settings, and a fresh control port
// ("HALVANE_GRPC_PORT") that a daemon started afterwards in the same sandbox shares; the port.
std::uint16_t prepare_gui_environment(Sandbox& box, const std::string& display);

// trayer at the screen's top right: the notification area the program's icon shows in.
std::unique_ptr<ChildProcess> start_notification_area();

// The stand-in push service, with the sandbox's settings pointing the program at it (its TLS side
// uses the backend's test certificates). Set it up before starting the program.
std::unique_ptr<PythonServer> start_push_service(Sandbox& box, const ProviderBackend& backend);

// The test build of the program, waiting until its page has started (the page's start handshake);
// throws with the program's output when it does not within `timeout`.
std::unique_ptr<ChildProcess> start_program(std::chrono::seconds timeout = std::chrono::seconds(50));

// The real daemon on the stand-ins for the program of `prepare_gui_environment`: it runs in a
// working folder inside the sandbox (the test's working folder until it ends) with the OpenVPN
// stand-in among its resources. Ending it stops the daemon with SIGINT and the stand-in OpenVPN
// processes it left, and restores the working folder.
class GuiDaemon {
 public:
  explicit GuiDaemon(Sandbox& box);
  ~GuiDaemon();
  GuiDaemon(const GuiDaemon&) = delete;
  GuiDaemon& operator=(const GuiDaemon&) = delete;

  ChildProcess& process() { return *process_; }
  // Stops the daemon now (SIGINT); its exit code. Later calls answer the same code.
  int stop();

 private:
  Sandbox& box_;
  std::filesystem::path previous_dir_;
  std::unique_ptr<ChildProcess> process_;
  std::optional<int> exit_code_;
};

// xdotool on the display; its output, or nothing when it failed.
std::optional<std::string> xdotool(const std::string& display, std::vector<std::string> args);
// The program's visible windows: the main window ("Halvane") and the icon's tooltip, which GTK
// names after the program file ("Halvane-test"); menus are not among them.
std::vector<std::string> program_windows(const std::string& display);
// Every visible window's id.
std::vector<std::string> visible_windows(const std::string& display);
// Waits (20 s at most) until `window` is shown or hidden as asked.
bool wait_window_shown(const std::string& display, const std::string& window, bool shown);

// The centre of the tray icon, the one icon trayer holds, waiting for it (30 s at most).
std::optional<std::pair<int, int>> tray_icon_centre(const std::string& display);
bool click_at(const std::string& display, std::pair<int, int> at, const std::string& button);
// Moves the pointer onto `at` (for the tooltip).
bool hover(const std::string& display, std::pair<int, int> at);
// Waits (20 s at most) for the icon's tooltip, a window of the program's other than `main`.
std::optional<WindowGeometry> wait_tooltip(const std::string& display, const std::string& main);

// The icon's menu, opened with the right button: the popup window that appeared, and its picture
// once it has settled.
struct OpenMenu {
  std::string window;
  Picture picture;
};
std::optional<OpenMenu> open_tray_menu(const std::string& display, std::pair<int, int> icon);

// Opens the icon's menu with the right button and moves into "Connect to..." (below "Show
// Window"), which opens its submenu of servers; the submenu's window.
std::optional<WindowGeometry> open_servers_submenu(const std::string& display, std::pair<int, int> icon);
// Clicks entry `index` of the `count` entries of an open menu.
bool click_menu_entry(const std::string& display, const WindowGeometry& menu, int index, int count);

// A file in the build folder, where tests keep their screenshots.
std::filesystem::path artefact(const std::string& name);

}  // namespace halvane::testing
