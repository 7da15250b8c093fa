// The processor time the program and its web engine take while nobody uses them, under a private X
// server with the real daemon on the stand-in, the stand-in provider backend and a notification
// area: 30 s each (`--seconds N`) with the window shown on the dashboard, first disconnected, then
// connected to a server picked in the tray's menu, then closed to the tray with the page's close
// button; beside a bare WebKitGTK window (gui_bare_window) showing a static page. Each figure is the
// processor time (user and system) over the span as a share of one core, per process and in all.
// With `--screenshots FOLDER` it also saves the window as shown in each measured state there
// ("disconnected.png", "connected.png").
//
//   bench_gui_idle [--seconds N] [--screenshots FOLDER]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/child_process.hpp"
#include "testing/support/gui_road.hpp"
#include "testing/support/proc_stats.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/webdriver.hpp"
#include "testing/support/x_display.hpp"

namespace {

namespace testing = halvane::testing;
using namespace std::chrono_literals;

constexpr double kGoalHiddenPercent = 1.0;

// The processes below `root` that belong to a window: the program (or the bare window) and the web
// engine's processes, by the names the kernel gives them (cut to 15 characters).
std::vector<pid_t> window_processes(pid_t root) {
  std::vector<pid_t> out;
  for (pid_t pid : testing::process_tree(root)) {
    const std::string name = testing::process_name(pid);
    if (name.starts_with("WebKitWebDriver")) continue;
    if (name.starts_with("Halvane-test") || name.starts_with("gui_bare_window") ||
        name.starts_with("WebKit")) {
      out.push_back(pid);
    }
  }
  return out;
}

// Each process's share of one core over `span`, by its name, and the sum under "all".
std::map<std::string, double> processor_shares(const std::vector<pid_t>& pids, std::chrono::seconds span) {
  std::map<pid_t, double> before;
  for (pid_t pid : pids) before[pid] = testing::processor_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::map<std::string, double> shares;
  for (pid_t pid : pids) {
    const double after = testing::processor_seconds(pid);
    if (after < 0 || before[pid] < 0) continue;
    const double percent = 100.0 * (after - before[pid]) / elapsed;
    shares[testing::process_name(pid)] += percent;
    shares["all"] += percent;
  }
  return shares;
}

void print(const char* what, const std::map<std::string, double>& shares) {
  std::printf("%-44s", what);
  for (const auto& [name, percent] : shares) std::printf("  %s %.2f %%", name.c_str(), percent);
  std::printf("\n");
}

double share_of(const std::map<std::string, double>& shares, const std::string& prefix) {
  double sum = 0;
  for (const auto& [name, percent] : shares) {
    if (name.starts_with(prefix)) sum += percent;
  }
  return sum;
}

// Clicks the first element matching `css` from the page's script: what lies above it (a passing
// toast) cannot take the click, and no time is measured here.
bool click(testing::WebSession& session, const std::string& css) {
  auto clicked = session.execute(
      "const element = document.querySelector(arguments[0]); if (element) element.click(); return !!element;",
      nlohmann::json::array({css}));
  if (!clicked || *clicked != true) {
    std::fprintf(stderr, "no %s to click%s\n", css.c_str(),
                 clicked ? "" : (": " + clicked.error().to_string()).c_str());
    return false;
  }
  return true;
}

bool wait_present(testing::WebSession& session, const std::string& css) {
  auto found = session.find(css, 120s);
  if (!found) {
    auto text = session.page_text();
    std::fprintf(stderr, "%s never appeared: %s; the page shows: %s\n", css.c_str(),
                 found.error().to_string().c_str(), text ? text->c_str() : text.error().to_string().c_str());
  }
  return found.has_value();
}

// The first server of the tray's "Connect to...", then the dashboard until its button reads
// connected.
bool connect(testing::WebSession& session, const std::string& display) {
  auto icon = testing::tray_icon_centre(display);
  auto servers = icon ? testing::open_servers_submenu(display, *icon) : std::nullopt;
  if (!servers || !testing::click_menu_entry(display, *servers, 0, 2)) {
    std::fprintf(stderr, "no server to pick in the tray's menu\n");
    return false;
  }
  return wait_present(session, "[data-state=\"connected\"]");
}

// The program's main window as it looks now, when asked for.
void keep_picture(const std::string& display, const std::filesystem::path& folder, const char* name) {
  if (folder.empty()) return;
  const auto windows = testing::program_windows(display);
  if (windows.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  if (auto saved = testing::save_screenshot(display, folder / name, windows.front()); !saved)
    std::fprintf(stderr, "no picture of the window: %s\n", saved.error().to_string().c_str());
}

std::string visibility(testing::WebSession& session) {
  auto state = session.execute("return document.visibilityState;");
  return state && state->is_string() ? state->get<std::string>() : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  auto span = std::chrono::seconds(30);
  std::filesystem::path pictures;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--seconds") span = std::chrono::seconds(std::max(1, std::atoi(argv[i + 1])));
    if (option == "--screenshots") pictures = argv[i + 1];
  }
  try {
    testing::Sandbox box;
    testing::VirtualDisplay display;
    (void)testing::prepare_gui_environment(box, display.name());
    testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
    testing::GuiDaemon daemon(box);
    const auto area = testing::start_notification_area();

    std::printf("Processor time while idle, as a share of one core over %lld s each:\n",
                static_cast<long long>(span.count()));
    std::map<std::string, double> bare;
    {
      testing::ChildProcess window(testing::bin_dir() / "gui_bare_window", {});
      std::this_thread::sleep_for(5s);
      bare = processor_shares(window_processes(window.pid()), span);
    }
    print("bare WebKitGTK window, static page", bare);

    testing::WebDriver driver;
    auto session = driver.start_session(testing::bin_dir() / "Halvane-test");
    if (!session) {
      std::fprintf(stderr, "%s\n%s\n", session.error().to_string().c_str(), driver.output().c_str());
      return 1;
    }
    if (!wait_present(*session, "[data-state=\"disconnected\"]")) return 1;
    std::this_thread::sleep_for(5s);
    const auto shown_disconnected = processor_shares(window_processes(getpid()), span);
    print("Halvane, dashboard shown, disconnected", shown_disconnected);
    keep_picture(display.name(), pictures, "disconnected.png");
    if (auto still = session->find_all("[data-state]"); !still || still->empty()) {
      std::printf("    (the page left the dashboard meanwhile)\n");
    }

    if (connect(*session, display.name())) {
      std::this_thread::sleep_for(3s);
      print("Halvane, dashboard shown, connected", processor_shares(window_processes(getpid()), span));
      keep_picture(display.name(), pictures, "connected.png");
    } else {
      std::printf("Halvane, dashboard shown, connected: not measured, the page did not connect\n");
    }

    const auto windows = testing::program_windows(display.name());
    if (windows.empty() || !click(*session, "[aria-label=\"Minimize\"]") ||
        !testing::wait_window_shown(display.name(), windows.front(), false)) {
      std::fprintf(stderr, "the window did not close to the tray\n");
      return 1;
    }
    std::this_thread::sleep_for(3s);
    const std::string hidden_state = visibility(*session);
    const auto hidden = processor_shares(window_processes(getpid()), span);
    print(("Halvane, closed to the tray (page " + hidden_state + ")").c_str(), hidden);
    (void)session->end();

    const double web = share_of(hidden, "WebKitWebProces");
    const double program = share_of(hidden, "Halvane-test");
    std::printf(
        "Hidden: web process %.2f %%, program %.2f %% of one core (goal: under %.0f %% each: %s); the bare "
        "window's web process %.2f %%\n",
        web, program, kGoalHiddenPercent,
        web < kGoalHiddenPercent && program < kGoalHiddenPercent ? "met" : "NOT met",
        share_of(bare, "WebKitWebProces"));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
