// WireGuard connect as the user sees it in the real program under a private X server, with the
// real daemon on the stand-in and the stand-in provider backend, driven through WebKitGTK's
// WebDriver and the X server: the time from a click on a server in the list to the dashboard
// showing connected (the click on the server, at once one on the dashboard's tab, then the first
// frame in which the dashboard's button reads "connected", timed by the page's own clock),
// beside the daemon alone (WireguardStart to "wireguard-connected", as bench_connect measures
// it) in the same run, rounds taking turns; and the memory of the program's tree (program, web
// and network processes, daemon), in total and process by process, read after every one of 50
// connect/disconnect cycles from the page and compared between the lowest readings of the first
// and of the last tenth. A disconnect is the dashboard's button and "Yes" in the program's
// question.
//
//   bench_gui_road [--rounds N] [--cycles N]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "proto/codec.hpp"
#include "proto/messages.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/gui_road.hpp"
#include "testing/support/daemon_connect_round.hpp"
#include "testing/support/proc_stats.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/question_dialog.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/webdriver.hpp"
#include "testing/support/x_display.hpp"

namespace {

namespace testing = halvane::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Resident memory of the program's tree in KiB, process by process under the names the kernel
// gives (cut to 15 characters: "WebKitWebProces", "WebKitNetworkPr", "halvanevpn-daem"): the
// program, the web engine's processes and the daemon; the bench's other children and the driver
// are left out.
std::map<std::string, long> program_tree_kib() {
  std::map<std::string, long> tree;
  for (pid_t pid : testing::process_tree(getpid())) {
    const std::string name = testing::process_name(pid);
    if (name.starts_with("WebKitWebDriver")) continue;
    if (name.starts_with("Halvane-test") || name.starts_with("WebKit") || name.starts_with("halvanevpn-daem")) {
      tree[name] += std::max(0L, testing::resident_kib(pid));
    }
  }
  return tree;
}

long total_kib(const std::map<std::string, long>& tree) {
  long total = 0;
  for (const auto& [name, kib] : tree) total += kib;
  return total;
}

long kib_of(const std::map<std::string, long>& tree, const std::string& name) {
  auto found = tree.find(name);
  return found == tree.end() ? 0 : found->second;
}

// A page of the program driven through the driver.
class Page {
 public:
  explicit Page(testing::WebSession& session, std::string display) : session_(session), display_(std::move(display)) {}

  bool click(const std::string& css) {
    auto element = session_.find(css, 30s);
    if (!element) {
      std::fprintf(stderr, "no %s: %s\n", css.c_str(), element.error().to_string().c_str());
      return false;
    }
    auto clicked = session_.click(*element);
    if (!clicked) std::fprintf(stderr, "click on %s: %s\n", css.c_str(), clicked.error().to_string().c_str());
    return clicked.has_value();
  }

  // Looks for `css` as fast as the driver answers, until it is there or 60 s have passed.
  bool wait_present(const std::string& css) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      auto found = session_.find_all(css);
      if (found && !found->empty()) return true;
    }
    std::fprintf(stderr, "%s never appeared\n", css.c_str());
    return false;
  }

  // From the dashboard's card to the server list; then a click on the server and one on the
  // dashboard's tab right after it, given by the X server as a user's would be, and the time the
  // page itself measures from the server click's event to the first frame that shows the
  // dashboard connected.
  bool connect(double& ms) {
    auto card = session_.find_with_text("[role=\"button\"]", "Select server", 30s);
    if (!card || !session_.click(*card) || !wait_present("[data-server]")) return false;
    auto server = screen_centre("[data-server]");
    auto tab = screen_centre("[data-tab=\"Dashboard\"]");
    if (!server || !tab || !session_.execute(kProbe)) return false;
    // A press and a release each: xdotool's "click" waits about 100 ms after the release.
    if (!testing::xdotool(display_, {"mousemove", std::to_string(server->first), std::to_string(server->second),
                                     "mousedown", "1", "mouseup", "1", "mousemove", std::to_string(tab->first),
                                     std::to_string(tab->second), "mousedown", "1", "mouseup", "1"})) {
      std::fprintf(stderr, "xdotool could not click\n");
      return false;
    }
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      auto probe = session_.execute("return window.__road;");
      if (probe && probe->is_object() && probe->contains("shown")) {
        if (!probe->contains("click")) {
          std::fprintf(stderr, "the click on the server did not reach the page\n");
          return false;
        }
        ms = probe->at("shown").get<double>() - probe->at("click").get<double>();
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "the dashboard never showed connected\n");
    return false;
  }

  // The dashboard's button, then "Yes" in the program's question.
  bool disconnect() {
    if (!click("[data-state=\"connected\"]")) return false;
    if (auto answered = testing::answer_question(display_, "Permission needed", true); !answered) {
      std::fprintf(stderr, "%s\n", answered.error().to_string().c_str());
      return false;
    }
    return wait_present("[data-state=\"disconnected\"]");
  }

 private:
  // The page's own clock for one connect: "click", when the page takes the first click on a server,
  // and "shown", the time of the first frame after the dashboard's button reads connected. It
  // removes its listener and observer once they have served.
  static constexpr const char* kProbe = R"(
    const road = (window.__road = {});
    const onClick = (event) => {
      if (!event.target.closest || !event.target.closest('[data-server]')) return;
      road.click = performance.now();
      document.removeEventListener('click', onClick, true);
    };
    document.addEventListener('click', onClick, true);
    const observer = new MutationObserver(() => {
      if (!document.querySelector('[data-state="connected"]')) return;
      observer.disconnect();
      requestAnimationFrame(() => {
        road.shown = performance.now();
      });
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
  )";

  // The screen position of the middle of the first element matching `css`; the window has no
  // frame, so its page starts at the window's corner.
  std::optional<std::pair<int, int>> screen_centre(const std::string& css) {
    auto element = session_.find(css, 30s);
    if (!element) return std::nullopt;
    auto box = session_.rect(*element);
    const auto windows = testing::program_windows(display_);
    if (!box || windows.empty()) return std::nullopt;
    auto window = testing::window_geometry(display_, windows.front());
    if (!window) return std::nullopt;
    return std::pair{window->x + static_cast<int>(box->x + box->width / 2),
                     window->y + static_cast<int>(box->y + box->height / 2)};
  }

  testing::WebSession& session_;
  std::string display_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  int cycles = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (name == "--cycles") cycles = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    testing::Sandbox box;
    testing::VirtualDisplay display;
    const std::uint16_t port = testing::prepare_gui_environment(box, display.name());
    testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
    testing::GuiDaemon daemon(box);
    const auto area = testing::start_notification_area();
    const std::string token =
        halvane::fs::read_file_no_follow(box.program_data() / "Halvane" / "run" / "auth_token").value_or("");

    testing::WebDriver driver;
    auto session = driver.start_session(testing::bin_dir() / "Halvane-test");
    if (!session) {
      std::fprintf(stderr, "%s\n%s\n", session.error().to_string().c_str(), driver.output().c_str());
      return 1;
    }
    Page page(*session, display.name());
    if (!page.wait_present("[data-state=\"disconnected\"]")) {
      std::fprintf(stderr, "%s\n", driver.output().c_str());
      return 1;
    }

    const testing::CallOptions options{.token = token};
    const std::string request = halvane::proto::encode(halvane::proto::WireguardStartRequest{
        .private_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
        .address = "10.2.0.2/32",
        .dns = "1.1.1.1",
        .peers = {{.public_key = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
                   .endpoint = "203.0.113.5:51820",
                   .allowed_ips = {"0.0.0.0/0"}}}});
    testing::ControlClient direct(port);
    testing::ControlClient stopper(port);

    // A warm-up cycle, then the rounds: the two take turns, each going first in every other round.
    double ignored = 0;
    if (!page.connect(ignored) || !page.disconnect()) return 1;
    // The daemon alone: WireguardStart to "wireguard-connected", then the stop.
    auto daemon_round = [&](double& ms) {
      auto took = testing::daemon_connect_round(direct, stopper, request, options);
      if (took) ms = *took;
      return took.has_value();
    };
    std::vector<double> through_daemon;
    std::vector<double> through_page;
    for (int round = 0; round < rounds; ++round) {
      double daemon_ms = 0;
      double page_ms = 0;
      const bool daemon_first = round % 2 == 0;
      if (daemon_first && !daemon_round(daemon_ms)) return 1;
      if (!page.connect(page_ms) || !page.disconnect()) return 1;
      if (!daemon_first && !daemon_round(daemon_ms)) return 1;
      through_daemon.push_back(daemon_ms);
      through_page.push_back(page_ms);
    }

    // A reading after every cycle. The web process's readings rise and fall with its script
    // engine's collections, so each process is judged by its floor (the lowest reading) over the
    // first and over the last tenth of the cycles: what it keeps, not what waits for collection.
    std::vector<std::map<std::string, long>> readings{program_tree_kib()};
    for (int cycle = 0; cycle < cycles; ++cycle) {
      double ms = 0;
      if (!page.connect(ms) || !page.disconnect()) {
        std::fprintf(stderr, "cycle %d failed\n", cycle);
        return 1;
      }
      readings.push_back(program_tree_kib());
    }
    (void)session->end();
    const std::size_t span = std::max<std::size_t>(1, readings.size() / 10);
    auto floor_of = [&](std::size_t from, const std::string& name) {
      long lowest = -1;
      for (std::size_t i = from; i < from + span; ++i) {
        const long kib = name.empty() ? total_kib(readings[i]) : kib_of(readings[i], name);
        if (lowest < 0 || kib < lowest) lowest = kib;
      }
      return lowest;
    };
    const std::size_t last = readings.size() - span;

    const double page_median = median(through_page);
    const double daemon_median = median(through_daemon);
    std::printf("click on a server to the dashboard showing connected, over %d rounds: median %.1f ms\n", rounds,
                page_median);
    std::printf("daemon alone, WireguardStart to \"wireguard-connected\", same rounds: median %.1f ms\n",
                daemon_median);
    std::printf("the window adds %.1f ms (goal: at most 50 ms)\n", page_median - daemon_median);
    std::printf("program tree resident memory (program, web processes, daemon) over %d connect/disconnect "
                "cycles, lowest of %zu readings: %ld KiB at the start, %ld KiB at the end (%+ld KiB)\n",
                cycles, span, floor_of(0, ""), floor_of(last, ""), floor_of(last, "") - floor_of(0, ""));
    for (const auto& [name, kib] : readings.back()) {
      std::printf("  %-15s %7ld KiB at the start, %7ld at the end (%+ld KiB); last reading %ld\n", name.c_str(),
                  floor_of(0, name), floor_of(last, name), floor_of(last, name) - floor_of(0, name), kib);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
