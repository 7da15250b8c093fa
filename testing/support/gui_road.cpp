/*
 * Starts the processes of a desktop test and works the tray icon through xdotool. The environment
 * comes first: `prepare_gui_environment` and `start_push_service` set variables in the sandbox
 * that the processes started later depend on. The tray helpers have no handle on the program's
 * widgets; they compare lists of visible window ids before and after an action and poll until a
 * deadline. An icon position from `tray_icon_centre` feeds the clicks and hovers, and the geometry
 * of an opened menu feeds `click_menu_entry`.
 */
#include "testing/support/gui_road.hpp"

#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "testing/support/control_client.hpp"

namespace halvane::testing {

using namespace std::chrono_literals;

std::uint16_t prepare_gui_environment(Sandbox& box, const std::string& display) {
  box.set_env("DISPLAY", display);
  box.use_private_desktop_folders();
  // Asks for output without colour codes, as `start_program` and GuiDaemon search the output for
  // plain text.
  box.set_env("NO_COLOR", "1");
  // The front end's start handshake is logged at debug level.
  box.set_env("HALVANE_LOG", "info,halvanevpn_lib::commands::app=debug");
  const std::uint16_t port = free_local_port();
  box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
  return port;
}

// The width type "request" makes the panel as wide as its icons need, which `tray_icon_centre`
// relies on when it takes the panel's middle for the icon's.
std::unique_ptr<ChildProcess> start_notification_area() {
  return std::make_unique<ChildProcess>(
      "/usr/bin/trayer", std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request",
                                                  "--height", "24", "--SetDockType", "false"});
}

std::unique_ptr<PythonServer> start_push_service(Sandbox& box, const ProviderBackend& backend) {
  // The server certificate and key lie in the same folder as the backend's CA file, so the program
  // can check the push service against that CA.
  const auto tls = backend.ca().parent_path();
  auto push = std::make_unique<PythonServer>(
      "push_server.py", std::vector<std::string>{"--cert", (tls / "server.pem").string(), "--key",
                                                 (tls / "server.key").string()},
      "stand-in push service");
  const std::string url = "http://127.0.0.1:" + std::to_string(push->port());
  box.set_env("HALVANE_PUSH_CHECKIN_URL", url + "/checkin");
  box.set_env("HALVANE_PUSH_REGISTER_URL", url + "/c2dm/register3");
  box.set_env("HALVANE_PUSH_INSTALLATIONS_URL", url + "/v1/projects/");
  box.set_env("HALVANE_PUSH_REGISTRATIONS_URL", url + "/v1/projects/");
  // The HTTP port is known from the server object, but the MCS port has to be asked from the
  // running service. A reply without "mcs_port" throws here, before the program is started with
  // half its settings.
  box.set_env("HALVANE_PUSH_MCS_PORT", std::to_string(push->get("/_info").at("mcs_port").get<int>()));
  box.set_env("HALVANE_PUSH_MCS_CA_FILE", backend.ca().string());
  return push;
}

std::unique_ptr<ChildProcess> start_program(std::chrono::seconds timeout) {
  auto program = std::make_unique<ChildProcess>(bin_dir() / "Halvane-test", std::vector<std::string>{});
  // This line belongs to the start handshake, logged at debug level; without the HALVANE_LOG value
  // of `prepare_gui_environment` the wait would run into its timeout.
  if (!program->wait_for_output("[frontend_ready] emit SetConnectionInfo", timeout))
    throw std::runtime_error("the program's page did not start:\n" + program->output());
  return program;
}

// `previous_dir_` is taken in the initialiser list, before the body changes the working folder.
GuiDaemon::GuiDaemon(Sandbox& box) : box_(box), previous_dir_(std::filesystem::current_path()) {
  // The daemon keeps the files of a start without resource path in its working folder.
  const auto work = box.root() / "work";
  std::filesystem::create_directories(work);
  const auto resources = box.root() / "ProgramFiles" / "Halvane" / "resources";
  std::filesystem::create_directories(resources);
  // Overwriting lets a second GuiDaemon start in the same sandbox, where the copy already exists.
  std::filesystem::copy_file(bin_dir() / "halvane.openvpn.exe", resources / "halvane.openvpn.exe",
                             std::filesystem::copy_options::overwrite_existing);
  // The child inherits the working folder, so the change has to come before the process is
  // created.
  std::filesystem::current_path(work);
  process_ = std::make_unique<ChildProcess>(bin_dir() / "halvanevpn-daemon", std::vector<std::string>{});
  // Its start cleans up a stale kill switch first: over a hundred netsh runs, which take a while
  // under the sanitizers on a busy machine.
  if (!process_->wait_for_output("Auth token written to ", std::chrono::minutes(2))) {
    // A constructor that throws gets no destructor call, so the daemon is stopped and the folder
    // restored by hand here.
    const std::string output = process_->output();
    stop();
    std::filesystem::current_path(previous_dir_);
    throw std::runtime_error("the daemon did not start:\n" + output);
  }
}

// The daemon is stopped first, so that it starts no more OpenVPN runs while the recorded ones are
// being killed. A missing or unparsable record is skipped: `parse` is told not to throw and then
// yields a value that is no object.
GuiDaemon::~GuiDaemon() {
  stop();
  if (const auto runs = fs::read_file_no_follow(box_.winsim_dir() / "openvpn.json")) {
    const auto parsed = nlohmann::json::parse(*runs, nullptr, false);
    if (parsed.is_object()) {
      for (const auto& run : parsed.value("runs", nlohmann::json::array())) ::kill(run["pid"].get<pid_t>(), SIGKILL);
    }
  }
  std::filesystem::current_path(previous_dir_);
}

int GuiDaemon::stop() {
  // The stored code makes a second call harmless: the destructor calls `stop` again after a test
  // has done so, and the process is signalled and waited for once.
  if (!exit_code_) {
    process_->signal(SIGINT);
    exit_code_ = process_->wait();
  }
  return *exit_code_;
}

// A run that could not be made and a non-zero exit code both answer nothing, which `ids_of` turns
// into an empty list. Pollers therefore simply look again.
std::optional<std::string> xdotool(const std::string& display, std::vector<std::string> args) {
  auto result = process::run({.program = "xdotool", .args = std::move(args), .env = {{"DISPLAY", display}},
                              .timeout = std::chrono::seconds(30)});
  if (!result || result->exit_code != 0) return std::nullopt;
  return result->stdout_bytes;
}

namespace {

// Splits at any whitespace: "123\n456\n" gives {"123", "456"}.
std::vector<std::string> ids_of(const std::optional<std::string>& found) {
  std::vector<std::string> ids;
  std::istringstream words(found.value_or(""));
  for (std::string id; words >> id;) ids.push_back(id);
  return ids;
}

}  // namespace

std::vector<std::string> program_windows(const std::string& display) {
  // The anchors keep out longer titles that merely contain the name; "Halvane" and "Halvane-test"
  // match as whole names.
  return ids_of(xdotool(display, {"search", "--onlyvisible", "--name", "^Halvane(-test)?$"}));
}

std::vector<std::string> visible_windows(const std::string& display) {
  return ids_of(xdotool(display, {"search", "--onlyvisible", "--name", ".*"}));
}

bool wait_window_shown(const std::string& display, const std::string& window, bool shown) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ids = program_windows(display);
    // One comparison serves both directions: with `shown` false it holds as soon as the id is
    // absent from the list.
    if ((std::find(ids.begin(), ids.end(), window) != ids.end()) == shown) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A panel at x 1880, y 0 of 24 by 24 pixels gives (1892, 12). Smaller windows are passed over and
// looked at again 200 ms later, until the icon has arrived.
std::optional<std::pair<int, int>> tray_icon_centre(const std::string& display) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& id : ids_of(xdotool(display, {"search", "--onlyvisible", "--class", "trayer"}))) {
      auto geometry = window_geometry(display, id);
      // trayer's panel is as wide as what it holds: an icon at least 16 pixels wide.
      if (geometry && geometry->width >= 16 && geometry->height >= 16)
        return std::pair{geometry->x + geometry->width / 2, geometry->y + geometry->height / 2};
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

// Moving and clicking in one xdotool run keeps the two together. `button` is the X button number:
// "1" left, "3" right. True means xdotool succeeded, not that a window reacted.
bool click_at(const std::string& display, std::pair<int, int> at, const std::string& button) {
  return xdotool(display, {"mousemove", std::to_string(at.first), std::to_string(at.second), "click", button})
      .has_value();
}

bool hover(const std::string& display, std::pair<int, int> at) {
  return xdotool(display, {"mousemove", std::to_string(at.first), std::to_string(at.second)}).has_value();
}

std::optional<WindowGeometry> wait_tooltip(const std::string& display, const std::string& main) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& id : program_windows(display)) {
      // Compared as text, so `main` must be an id in the form xdotool prints it.
      if (id == main) continue;
      if (auto geometry = window_geometry(display, id)) return *geometry;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

namespace {

// Waits (15 s at most) for a visible window that is not among `before`; the tallest such.
std::optional<WindowGeometry> wait_new_window(const std::string& display, const std::vector<std::string>& before) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<WindowGeometry> found;
    for (const auto& id : visible_windows(display)) {
      if (std::find(before.begin(), before.end(), id) != before.end()) continue;
      auto geometry = window_geometry(display, id);
      // Among several new windows the tallest wins: heights 20 and 180 give the one of 180. The
      // choice is made in the first look that finds any.
      if (geometry && (!found || geometry->height > found->height)) found = *geometry;
    }
    if (found) return found;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

}  // namespace

std::optional<OpenMenu> open_tray_menu(const std::string& display, std::pair<int, int> icon) {
  // Taken before the click, so that the menu counts as new below.
  const auto before = visible_windows(display);
  if (!xdotool(display, {"mousemove", std::to_string(icon.first), std::to_string(icon.second), "click", "3"}))
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& id : visible_windows(display)) {
      if (std::find(before.begin(), before.end(), id) != before.end()) continue;
      auto geometry = window_geometry(display, id);
      if (!geometry || geometry->height < 40) continue;
      // The menu slides in: its picture counts once two looks agree.
      std::this_thread::sleep_for(300ms);
      auto first = capture(display, id);
      std::this_thread::sleep_for(300ms);
      auto second = capture(display, id);
      // Unequal or failed captures are no error: the search goes on and compares afresh until the
      // deadline. The second picture is returned, being the later one.
      if (first && second && first->rgb == second->rgb) return OpenMenu{id, *second};
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::optional<WindowGeometry> open_servers_submenu(const std::string& display, std::pair<int, int> icon) {
  const auto before_menu = visible_windows(display);
  if (!click_at(display, icon, "3")) return std::nullopt;
  // The window itself is not needed, but the menu must be up before the next list is taken;
  // otherwise the menu would later pass for the submenu.
  if (!wait_new_window(display, before_menu)) return std::nullopt;
  // The menu's windows, so that the submenu is the one window more.
  std::this_thread::sleep_for(300ms);
  const auto with_menu = visible_windows(display);
  // The first Down selects "Show Window", the second "Connect to...", and Right opens its submenu.
  // The delay leaves the menu 200 ms between keys.
  if (!xdotool(display, {"key", "--delay", "200", "Down", "Down", "Right"})) return std::nullopt;
  return wait_new_window(display, with_menu);
}

// Treats the menu as `count` entries of equal height and aims at the middle of one. With y 100,
// height 120, `count` 4 and `index` 1, the entry spans 130 to 160 and the click lands at 100 + 120
// * 3 / 8 = 145. Separators or padding in the menu shift the real entries away from this grid.
bool click_menu_entry(const std::string& display, const WindowGeometry& menu, int index, int count) {
  // Also keeps the division below from a zero `count`.
  if (count <= 0 || index < 0 || index >= count) return false;
  const int x = menu.x + menu.width / 2;
  const int y = menu.y + menu.height * (2 * index + 1) / (2 * count);
  // The pointer moves onto the entry first, so that the menu selects it before the click.
  if (!hover(display, {x, y})) return false;
  std::this_thread::sleep_for(300ms);
  return click_at(display, {x, y}, "1");
}

// Composes the path beside the folder of the binaries; nothing is created.
std::filesystem::path artefact(const std::string& name) { return bin_dir().parent_path() / name; }

}  // namespace halvane::testing
