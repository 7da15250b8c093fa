#include "tray/tray_window.hpp"

#include <cmath>
#include <limits>

#include "tray/tray_test_app.hpp"

namespace halvane::gui {
namespace {

using webshell::Monitor;
using webshell::Position;
using webshell::Rect;
using webshell::Size;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TrayWindowPlacement, WindowGoesAboveOrBelowTheIconInsideTheScreenSides) {
  struct Case {
    Rect tray;
    Size window;
    Size screen;
    Position place;
  } cases[] = {
      // x = 1800 + 12 - 175 = 1637, lowered to 1920 - 350 - 10; y = 1050 - 550 - 50.
      {{{1800, 1050}, {24, 24}}, {350, 550}, {1920, 1080}, {1560, 450}},
      {{{1800, 0}, {24, 24}}, {350, 550}, {1920, 1080}, {1560, 74}},
      {{{20, 1050}, {24, 24}}, {350, 550}, {1920, 1080}, {10, 450}},
      {{{900, 1050}, {24, 24}}, {350, 1100}, {1920, 1080}, {737, 10}},
      {{{900, 540}, {24, 24}}, {350, 550}, {1920, 1080}, {737, 614}},
      // Narrower than the window and both margins: the right edge wins.
      {{{100, 400}, {24, 24}}, {350, 550}, {300, 800}, {-60, 474}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_window_position(c.tray, c.window, c.screen), c.place) << c.tray.position.x << "," << c.tray.position.y;
  }
}

TEST(TrayWindowPlacement, FloatingPointSaturatesAndNaNIsZero) {
  struct Case {
    double value;
    std::int32_t i32;
    std::uint32_t u32;
  } cases[] = {
      {12.9, 12, 12},
      {-12.9, -12, 0},
      {kNaN, 0, 0},
      {kInf, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
      {-kInf, std::numeric_limits<std::int32_t>::min(), 0},
      {5e9, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturate_i32(c.value), c.i32) << c.value;
    EXPECT_EQ(saturate_u32(c.value), c.u32) << c.value;
  }
}

using TrayWindow = TrayTestApp;

TEST_F(TrayWindow, PositionMovesTheWindowBesideTheIconOnlyInTrayMode) {
  create_tray();
  ASSERT_TRUE(handle->get_window("main")->set_size(Size{350, 550}));
  ASSERT_TRUE(handle->get_window("main")->set_position(Position{3, 4}));
  ASSERT_TRUE(position_tray_window(*handle));
  EXPECT_EQ(main().position, (Position{3, 4}));

  state->set_tray_mode_flag(true);
  ASSERT_TRUE(position_tray_window(*handle));
  EXPECT_EQ(main().position, (Position{1560, 450}));
}

TEST_F(TrayWindow, PositionReportsTheStepThatFailed) {
  state->set_tray_mode_flag(true);
  EXPECT_EQ(position_tray_window(*handle).error().to_string(), "Tray icon not found");
  create_tray();
  struct Case {
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {[&] { shell->fail_next("tray_rect", "gone"); }, "Failed to get tray rect: gone"},
      {[&] { shell->set_tray_rect(std::string(kMainTrayId), std::nullopt); }, "Tray rect not available"},
      {[&] { shell->fail_next("outer_size", "busy"); }, "Failed to get window size: busy"},
      {[&] { shell->fail_next("monitors", "no display"); }, "Failed to get monitor: no display"},
      {[&] { shell->set_monitors({Monitor{{{0, 0}, {800, 600}}, 1.0, false}}); }, "No primary monitor"},
      {[&] { shell->fail_next("set_position", "refused"); }, "Failed to set window position: refused"},
  };
  for (const auto& c : cases) {
    shell->set_tray_rect(std::string(kMainTrayId), Rect{{1800, 1050}, {24, 24}});
    shell->set_monitors({Monitor{{{0, 0}, {1920, 1080}}, 1.0, true}});
    c.arrange();
    auto placed = position_tray_window(*handle);
    ASSERT_FALSE(placed) << c.error;
    EXPECT_EQ(placed.error().to_string(), c.error);
  }
}

class TrayWindowWithoutWindow : public TrayTestApp {
 protected:
  TrayWindowWithoutWindow() { with_main_window = false; }
};

TEST_F(TrayWindowWithoutWindow, PositionFailsWithoutTheWindow) {
  create_tray();
  state->set_tray_mode_flag(true);
  EXPECT_EQ(position_tray_window(*handle).error().to_string(), "Main window not found");
}

}  // namespace
}  // namespace halvane::gui
