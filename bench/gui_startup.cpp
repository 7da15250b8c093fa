// Start-up of the GUI program under a private X server: the time from exec to the first painted
// frame of the front end's app shell, and the proportional memory (PSS) of the program's whole
// process tree (the program and the web engine's web and network processes) once the page has
// settled; beside the same figures for a bare GTK + WebKitGTK window of the same size loading a
// one-line page; and the size of the embedded front end by kind of file.
//
// A frame counts as painted when a probe point of the window shows the page's own colour, read
// straight from the X server: for the bare window its blue at the centre; for the program the
// theme's background at the lower left corner, which the app shell shows once its start-up has
// passed the loading screen (black there) and drawn the navigation or a status screen (with no
// provider backend to answer, the screen of an unreachable backend).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "embed/embedded_frontend.hpp"
#include "testing/support/proc_stats.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"

// Xlib last: its macros (Status, None...) would clash with the project's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr int kRuns = 7;
// How long the page may settle after its first frame before the memory is read.
constexpr auto kSettle = 2s;

struct Sample {
  double first_frame_ms = 0;
  long pss_kib = 0;
  int processes = 0;
};

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

// A program, the colour its first painted frame shows and where.
struct Subject {
  std::filesystem::path program;
  unsigned long background = 0;  // 0xRRGGBB
  int x = 200, y = 350;
};

// Solid fills come out exact; a little room for dithering.
bool shows(unsigned long pixel, unsigned long colour) {
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>((pixel >> shift) & 0xff), b = static_cast<int>((colour >> shift) & 0xff);
    if (std::abs(a - b) > 3) return false;
  }
  return true;
}

Sample run_once(const std::string& display, const Subject& subject) {
  const auto& program = subject.program;
  halvane::testing::Sandbox box;
  box.set_env("DISPLAY", display);
  box.use_private_desktop_folders();
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) std::exit(1);
  Window root = DefaultRootWindow(x);

  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);

  // Both windows open at the screen's top-left corner (no window manager): watch the probe point.
  for (;;) {
    XImage* image = XGetImage(x, root, subject.x, subject.y, 1, 1, AllPlanes, ZPixmap);
    bool painted = image != nullptr && shows(XGetPixel(image, 0, 0), subject.background);
    if (image != nullptr) XDestroyImage(image);
    if (painted) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before it painted\n", program.c_str());
      std::exit(1);
    }
    if (std::chrono::steady_clock::now() - start > 60s) {
      std::fprintf(stderr, "%s painted nothing within 60 s\n", program.c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(500us);
  }
  Sample sample;
  sample.first_frame_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(kSettle);
  for (pid_t member : halvane::testing::process_tree(pid)) {
    sample.pss_kib += pss_kib(member);
    ++sample.processes;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  XCloseDisplay(x);
  // The web engine's processes end once their parent is gone; the next run starts clean.
  std::this_thread::sleep_for(500ms);
  return sample;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double first_frame_ms;
  long pss_kib;
  int processes;
};

Figures measure(const std::string& display, const Subject& subject) {
  std::vector<double> frames;
  std::vector<long> pss;
  int processes = 0;
  for (int i = 0; i < kRuns; ++i) {
    Sample s = run_once(display, subject);
    frames.push_back(s.first_frame_ms);
    pss.push_back(s.pss_kib);
    processes = s.processes;
  }
  return {median(frames), median(pss), processes};
}

// The kind of an embedded file by its extension; the styles travel inside the script.
std::string kind_of(const std::string& key) {
  auto dot = key.rfind('.');
  std::string extension = dot == std::string::npos ? "" : key.substr(dot + 1);
  if (extension == "js") return "script";
  if (extension == "css") return "styles";
  if (extension == "woff2" || extension == "woff" || extension == "ttf") return "fonts";
  if (extension == "webp" || extension == "svg" || extension == "png") return "images";
  if (extension == "json" && key.rfind("/assets/", 0) == 0) return "translations";
  return "other";
}

// Raw and Brotli-compressed bytes (each file compressed on its own) per kind.
void print_sizes_by_kind(const halvane::webshell::AssetTable& assets) {
  struct Sizes {
    int files = 0;
    std::size_t raw = 0, compressed = 0;
  };
  std::map<std::string, Sizes> kinds{{"script", {}}, {"styles", {}}, {"fonts", {}}, {"images", {}}, {"translations", {}}};
  for (const auto& key : assets.keys()) {
    auto body = assets.get(key);
    if (!body) continue;
    auto packed = halvane::webshell::brotli_compress(*body);
    auto& sizes = kinds[kind_of(key)];
    ++sizes.files;
    sizes.raw += body->size();
    sizes.compressed += packed ? packed->size() : 0;
  }
  std::printf("  %-14s %6s %12s %12s\n", "kind", "files", "raw", "compressed");
  for (const auto& [kind, sizes] : kinds) {
    std::printf("  %-14s %6d %12zu %12zu%s\n", kind.c_str(), sizes.files, sizes.raw, sizes.compressed,
                kind == "styles" ? "   (inside the script)" : kind == "script" ? "   (goal: <= 307200 compressed)" : "");
  }
}

}  // namespace

int main() {
  halvane::testing::VirtualDisplay display(1280, 800);
  const auto bin = halvane::testing::bin_dir();
  // One run each first, so that both find the system's caches warm.
  const Subject bare_window{bin / "gui_bare_window", 0x2b6cf0};
  const Subject program{bin / "Halvane", 0x06080d, 2, 690};
  run_once(display.name(), bare_window);
  run_once(display.name(), program);
  Figures bare = measure(display.name(), bare_window);
  Figures halvane = measure(display.name(), program);

  auto assets = halvane::gui::embedded_frontend();
  std::printf("gui_startup (median of %d runs, Xvfb 1280x800, window 400x700)\n", kRuns);
  std::printf("  %-28s %10s %12s %10s\n", "", "first frame", "PSS (tree)", "processes");
  std::printf("  %-28s %8.1f ms %9.1f MiB %10d\n", "Halvane", halvane.first_frame_ms,
              halvane.pss_kib / 1024.0, halvane.processes);
  std::printf("  %-28s %8.1f ms %9.1f MiB %10d\n", "bare GTK + WebKitGTK window", bare.first_frame_ms,
              bare.pss_kib / 1024.0, bare.processes);
  std::printf("  ratio                        %8.2fx    %9.2fx   (goals: <= 1.5x, <= 1.3x)\n",
              halvane.first_frame_ms / bare.first_frame_ms,
              static_cast<double>(halvane.pss_kib) / static_cast<double>(bare.pss_kib));
  std::printf("  embedded front end: %zu files, %zu bytes raw, %zu bytes compressed\n", assets->keys().size(),
              assets->raw_size(), assets->compressed_size());
  print_sizes_by_kind(*assets);
  return 0;
}
