// The Halvane program on a real X server: the window "main" shows the embedded front end's app
// shell. The test build runs against the stand-in provider backend, so its start-up order runs
// past the loading screen to the navigation (the selected Dashboard tab in its amber), never to
// the status screen of an unreachable backend (its red mark); the test waits on what the window
// shows, not on time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/support/child_process.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"

// Last: Xlib defines names such as Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// What a picture of the window shows where the page has not drawn: a frame that is one colour (at
// least 97 % of its pixels near its centre's colour) gives that colour.
std::optional<std::array<int, 3>> flat_colour(const testing::Picture& picture) {
  const auto centre = picture.at(picture.width / 2, picture.height / 2);
  int near = 0, all = 0;
  for (int y = 0; y < picture.height; y += 4) {
    for (int x = 0; x < picture.width; x += 4, ++all) {
      auto [r, g, b] = picture.at(x, y);
      if (std::abs(r - centre[0]) + std::abs(g - centre[1]) + std::abs(b - centre[2]) < 24) ++near;
    }
  }
  if (near * 100 < all * 97) return std::nullopt;
  return centre;
}

// The window as the X server holds it now (XGetImage: fast enough to see each frame of the start).
class WindowFrames {
 public:
  WindowFrames(const std::string& display, const std::string& window)
      : x_(XOpenDisplay(display.c_str())), window_(std::stoul(window)) {
    // A window that goes away between looks is no failure of the test's.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~WindowFrames() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  WindowFrames(const WindowFrames&) = delete;
  WindowFrames& operator=(const WindowFrames&) = delete;

  std::optional<testing::Picture> next() {
    if (x_ == nullptr) return std::nullopt;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x_, window_, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(x_, window_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    testing::Picture picture{attributes.width, attributes.height, {}};
    picture.rgb.reserve(static_cast<std::size_t>(attributes.width) * attributes.height * 3);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        picture.rgb.insert(picture.rgb.end(), {static_cast<std::uint8_t>((pixel >> 16) & 0xff),
                                               static_cast<std::uint8_t>((pixel >> 8) & 0xff),
                                               static_cast<std::uint8_t>(pixel & 0xff)});
      }
    }
    XDestroyImage(image);
    return picture;
  }

 private:
  ::Display* x_;
  ::Window window_;
};

bool close_to(std::array<int, 3> a, std::array<int, 3> b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 24;
}

// From the moment the window maps until the page shows the Dashboard, every frame in which the page
// has not drawn yet shows the background the page last showed (kept in the settings), black where
// nothing has been drawn at all, or the page's own dark background (this page keeps no theme of its
// own, so it starts dark): never the desktop's grey window nor the web view's white.
TEST(GuiWindowTest, TheWindowShowsTheThemesBackgroundFromItsFirstFrame) {
  const std::array<int, 3> dark{0x06, 0x08, 0x0d};
  struct Case {
    std::string name;
    std::optional<std::string> kept;
    std::array<int, 3> background;
  };
  const std::vector<Case> cases = {
      {"dark, the first start's", std::nullopt, dark},
      {"light, kept by the page", "#e6e4ee", {0xe6, 0xe4, 0xee}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox box;
    testing::VirtualDisplay display;
    box.set_env("DISPLAY", display.name());
    box.use_private_desktop_folders();
    box.set_env("NO_COLOR", "1");
    box.set_env("HALVANE_GRPC_PORT", std::to_string(testing::free_local_port()));
    if (c.kept) {
      const auto folder = box.root() / "AppData" / "com.halvane.app";
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "settings.json") << R"({"window_background": ")" << *c.kept << R"("})";
    }
    testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
    testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
    auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
    ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();

    WindowFrames frames(display.name(), *window);
    int looked = 0, unpainted = 0, in_background = 0;
    std::optional<std::array<int, 3>> wrong;
    const auto deadline = std::chrono::steady_clock::now() + 50s;
    while (!wrong && std::chrono::steady_clock::now() < deadline) {
      auto frame = frames.next();
      if (!frame) continue;
      ++looked;
      if (pixels_near(*frame, {246, 176, 93}) > 30) break;
      auto flat = flat_colour(*frame);
      if (!flat) continue;
      ++unpainted;
      if (close_to(*flat, c.background)) {
        ++in_background;
      } else if (!close_to(*flat, {0, 0, 0}) && !close_to(*flat, dark)) {
        wrong = flat;
      }
    }
    EXPECT_GT(unpainted, 0) << "no frame before the page's was seen (" << looked << " looks)";
    if (wrong) {
      ADD_FAILURE() << "a frame before the page's drew rgb(" << (*wrong)[0] << ", " << (*wrong)[1] << ", " << (*wrong)[2]
                    << ")";
    }
    EXPECT_GT(in_background, 0) << "no frame showed the kept background";
  }
}

}  // namespace
}  // namespace halvane
