// The Halvane program on a real X server beside a running daemon: the window "main" shows the
// embedded front end, whose start calls the program's command `get_app_data_dir` through the
// bridge and shows the answer, and which shows the daemon link as connected once the program's
// "vpn://backend-connected" event has reached it.
//
// The program's data folder is made long enough to fill many lines of the page, so the test sees
// the answer arrive as text far below the page's first lines; it waits on what the page shows,
// not on time.

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/support/child_process.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"
#include "tests/daemon_run.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

bool differs(std::array<int, 3> a, std::array<int, 3> b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 96;
}

// The lowest row of the picture that holds anything but the page's background, and how many
// such pixels there are.
std::pair<int, int> content_extent(const testing::Picture& picture, std::array<int, 3> background) {
  int lowest = -1, count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!differs(picture.at(x, y), background)) continue;
      lowest = y;
      ++count;
    }
  }
  return {lowest, count};
}

// Pixels in the page's green of a connected link ("Service: Connected").
int connected_green(const testing::Picture& picture) {
  int count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      auto [r, g, b] = picture.at(x, y);
      if (g > 120 && g > r + 80 && g > b + 40) ++count;
    }
  }
  return count;
}

TEST(GuiWindowTest, MainWindowShowsTheEmbeddedFrontEndWithTheAnswerOfACommandAndTheDaemonLink) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  // About 300 characters: a dozen lines of the 400-pixel-wide page once the page shows it.
  auto data_root = box.root() / std::string(60, 'a') / std::string(60, 'b') / std::string(60, 'c') /
                   std::string(60, 'd') / "AppData";
  std::filesystem::create_directories(data_root);
  box.set_env("APPDATA", data_root.string());
  box.set_env("DISPLAY", display.name());
  box.set_env("HOME", (box.root() / "home").string());
  box.set_env("XDG_DATA_HOME", (box.root() / "home/.local/share").string());
  box.set_env("XDG_CACHE_HOME", (box.root() / "home/.cache").string());
  box.set_env("XDG_CONFIG_HOME", (box.root() / "home/.config").string());
  std::filesystem::create_directories(box.root() / "home/.cache");
  // A private runtime folder: the program's single-instance channel lives there, so a copy of
  // the program that runs elsewhere for this user is not the one it hands over to.
  std::filesystem::create_directories(box.root() / "runtime");
  std::filesystem::permissions(box.root() / "runtime", std::filesystem::perms::owner_all);
  box.set_env("XDG_RUNTIME_DIR", (box.root() / "runtime").string());
  box.set_env("NO_COLOR", "1");
  box.set_env("HALVANE_LOG", "info");
  const std::uint16_t port = testing::free_local_port();
  box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
  // The first pong may come before the page listens; later ones reach it.
  box.set_env("HALVANE_PONG_INTERVAL_MS", "500");
  testing::DaemonRun daemon(box, port);
  testing::ChildProcess gui(testing::bin_dir() / "Halvane", {});

  auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
  ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();
  auto geometry = testing::window_geometry(display.name(), *window);
  ASSERT_TRUE(geometry) << geometry.error().to_string();
  EXPECT_EQ(geometry->width, 400);
  EXPECT_EQ(geometry->height, 700);

  // Each look is one picture of the window; the time-out is only a safety net.
  std::pair<int, int> extent{-1, 0};
  int green = 0;
  const auto deadline = std::chrono::steady_clock::now() + 50s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto picture = testing::capture(display.name(), *window);
    ASSERT_TRUE(picture) << picture.error().to_string();
    extent = content_extent(*picture, picture->at(2, geometry->height - 2));
    green = connected_green(*picture);
    if (extent.first > 300 && green > 20) break;
  }
  auto shot = std::filesystem::path(testing::bin_dir()).parent_path() / "gui-main-window.png";
  ASSERT_TRUE(testing::save_screenshot(display.name(), shot));
  EXPECT_GT(extent.first, 300) << "the page never showed the data folder (lowest text row " << extent.first
                               << "); see " << shot << "\n"
                               << gui.output();
  EXPECT_GT(green, 20) << "the page never showed the daemon link as connected; see " << shot << "\n"
                       << gui.output() << "\ndaemon:\n"
                       << daemon.process().output();

  // The screenshot of the whole screen shows the page, not a blank window: the page's text sits
  // inside the window.
  auto screen = testing::capture(display.name(), "root");
  ASSERT_TRUE(screen) << screen.error().to_string();
  testing::Picture inside{geometry->width, geometry->height, {}};
  for (int y = geometry->y; y < geometry->y + geometry->height; ++y) {
    for (int x = geometry->x; x < geometry->x + geometry->width; ++x) {
      auto pixel = screen->at(x, y);
      inside.rgb.insert(inside.rgb.end(), pixel.begin(), pixel.end());
    }
  }
  auto [lowest, text] = content_extent(inside, inside.at(2, geometry->height - 2));
  EXPECT_GT(lowest, 300);
  EXPECT_GT(text, 2000) << "see " << shot;
}

}  // namespace
}  // namespace halvane
