// The Halvane program on a real X server: the window "main" shows the embedded front end's app
// shell. The test build runs against the stand-in provider backend, so its start-up order runs
// past the loading screen to the navigation (the selected Dashboard tab in its amber), never to
// the status screen of an unreachable backend (its red mark); the test waits on what the window
// shows, not on time.

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/support/child_process.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"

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

// Pixels near `colour`: the app shell's marks (the Dashboard tab's amber, the error red).
int pixels_near(const testing::Picture& picture, std::array<int, 3> colour) {
  int count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      auto [r, g, b] = picture.at(x, y);
      if (std::abs(r - colour[0]) + std::abs(g - colour[1]) + std::abs(b - colour[2]) < 60) ++count;
    }
  }
  return count;
}

TEST(GuiWindowTest, MainWindowShowsTheAppShellOfTheEmbeddedFrontEnd) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  box.set_env("DISPLAY", display.name());
  box.use_private_desktop_folders();
  box.set_env("NO_COLOR", "1");
  box.set_env("HALVANE_LOG", "info");
  box.set_env("HALVANE_GRPC_PORT", std::to_string(testing::free_local_port()));
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});

  auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
  ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();
  auto geometry = testing::window_geometry(display.name(), *window);
  ASSERT_TRUE(geometry) << geometry.error().to_string();
  EXPECT_EQ(geometry->width, 400);
  EXPECT_EQ(geometry->height, 700);

  // Each look is one picture of the window; the time-out is only a safety net.
  int amber = 0, red = 0;
  const auto deadline = std::chrono::steady_clock::now() + 50s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto picture = testing::capture(display.name(), *window);
    ASSERT_TRUE(picture) << picture.error().to_string();
    amber = pixels_near(*picture, {246, 176, 93});
    red = pixels_near(*picture, {250, 85, 96});
    if (amber > 30) break;
  }
  auto shot = std::filesystem::path(testing::bin_dir()).parent_path() / "gui-main-window.png";
  ASSERT_TRUE(testing::save_screenshot(display.name(), shot));
  EXPECT_GT(amber, 30) << "the window never showed the Dashboard; see " << shot << "\n" << gui.output();
  EXPECT_LE(red, 30) << "the window shows the unreachable-backend screen; see " << shot;
  EXPECT_FALSE(backend.requests("GET /api/appconfig.json").empty()) << "the page never asked the stand-in backend";

  // The screenshot of the whole screen shows the page, not a blank window: the page's drawing sits
  // inside the window and reaches well down into it.
  auto screen = testing::capture(display.name(), "root");
  ASSERT_TRUE(screen) << screen.error().to_string();
  testing::Picture inside{geometry->width, geometry->height, {}};
  for (int y = geometry->y; y < geometry->y + geometry->height; ++y) {
    for (int x = geometry->x; x < geometry->x + geometry->width; ++x) {
      auto pixel = screen->at(x, y);
      inside.rgb.insert(inside.rgb.end(), pixel.begin(), pixel.end());
    }
  }
  auto [lowest, drawn] = content_extent(inside, inside.at(2, geometry->height - 2));
  EXPECT_GT(lowest, 300) << "see " << shot;
  EXPECT_GT(drawn, 2000) << "see " << shot;
}

}  // namespace
}  // namespace halvane
