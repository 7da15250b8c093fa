// The Halvane program on a real X server: the window "main" shows the embedded front end, whose
// page calls one of the program's commands through the bridge and receives an event back.
//
// The start page reports its outcome as its background colour (blue while it works, green when
// the command answered and the event arrived, red on any failure), so the test waits on what the
// page shows rather than on time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "testing/support/child_process.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

bool near(std::array<int, 3> pixel, std::array<int, 3> colour) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(pixel[i] - colour[i]) > 24) return false;
  }
  return true;
}

constexpr std::array<int, 3> kReady{0x1f, 0x9d, 0x55};
constexpr std::array<int, 3> kFailed{0xc0, 0x39, 0x2b};

TEST(GuiWindowTest, MainWindowShowsTheEmbeddedPageThatCalledTheProgramAndGotItsEvent) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  box.set_env("DISPLAY", display.name());
  box.set_env("HOME", (box.root() / "home").string());
  box.set_env("XDG_DATA_HOME", (box.root() / "home/.local/share").string());
  box.set_env("XDG_CACHE_HOME", (box.root() / "home/.cache").string());
  box.set_env("XDG_CONFIG_HOME", (box.root() / "home/.config").string());
  std::filesystem::create_directories(box.root() / "home/.cache");
  box.set_env("NO_COLOR", "1");
  box.set_env("HALVANE_LOG", "info");
  testing::ChildProcess gui(testing::bin_dir() / "Halvane", {});

  auto window = testing::wait_for_window(display.name(), "^Halvane$", 120s);
  ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();
  auto geometry = testing::window_geometry(display.name(), *window);
  ASSERT_TRUE(geometry) << geometry.error().to_string();
  EXPECT_EQ(geometry->width, 400);
  EXPECT_EQ(geometry->height, 700);

  // Each look is one picture of the window; the time-out is only a safety net.
  std::array<int, 3> background{};
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto picture = testing::capture(display.name(), *window);
    ASSERT_TRUE(picture) << picture.error().to_string();
    background = picture->at(4, 4);
    if (near(background, kReady) || near(background, kFailed)) break;
  }
  ASSERT_FALSE(near(background, kFailed)) << "the page reports a failure:\n" << gui.output();
  ASSERT_TRUE(near(background, kReady)) << "the page never finished (last colour " << background[0] << ","
                                        << background[1] << "," << background[2] << "):\n"
                                        << gui.output();

  // The screenshot of the whole screen shows the page: its colour and its text, not a blank window.
  auto shot = std::filesystem::path(testing::bin_dir()).parent_path() / "gui-main-window.png";
  ASSERT_TRUE(testing::save_screenshot(display.name(), shot));
  auto screen = testing::capture(display.name(), "root");
  ASSERT_TRUE(screen) << screen.error().to_string();
  int page = 0, text = 0;
  for (int y = geometry->y; y < geometry->y + geometry->height; ++y) {
    for (int x = geometry->x; x < geometry->x + geometry->width; ++x) {
      auto pixel = screen->at(x, y);
      if (near(pixel, kReady)) ++page;
      if (pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200) ++text;
    }
  }
  const int area = geometry->width * geometry->height;
  EXPECT_GT(page, area / 2) << "see " << shot;
  EXPECT_GT(text, 500) << "no text on the page; see " << shot;
}

}  // namespace
}  // namespace halvane
