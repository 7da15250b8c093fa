/*
 * Checks the placement arithmetic on its own and then the window commands in a running program on
 * the headless backend. The fixture tests change the backend's monitors, tray rectangle and scale,
 * send a command or call the function, and read the window's recorded state back. Failures are
 * armed with fail_next, which names the backend operation that is to fail. A last fixture runs the
 * same functions without the window "main".
 */
#include "tray/tray_window.hpp"

#include <cmath>
#include <fstream>
#include <limits>

#include "base/json.hpp"

#include "testing/support/gui/tray_test_app.hpp"

namespace halvane::gui {
namespace {

using webshell::Monitor;
using webshell::Position;
using webshell::Rect;
using webshell::Size;

// Inputs that a plain cast to an integer would leave undefined.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Covers both sides of the icon and each clamp. In the row at 540 the icon's top is exactly half
// of 1080, so the window goes below. In the last row x = 100 + 12 - 175 = -63 is raised to 10 and
// then lowered to 300 - 350 - 10 = -60, and y = 400 + 24 + 50 = 474.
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

// Truncation goes toward zero, so -12.9 gives -12 and not -13, while the unsigned form stops at 0.
// The value 5e9 lies above both upper limits.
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
  // The call must succeed even though it leaves the window at (3, 4).
  ASSERT_TRUE(position_tray_window(*handle));
  EXPECT_EQ(main().position, (Position{3, 4}));

  state->set_tray_mode_flag(true);
  ASSERT_TRUE(position_tray_window(*handle));
  // The same numbers as the first row of the placement table: an icon at (1800, 1050) on a
  // 1920x1080 screen.
  EXPECT_EQ(main().position, (Position{1560, 450}));
}

TEST_F(TrayWindow, PositionReportsTheStepThatFailed) {
  // Without tray mode the function returns success before any of the steps tested here.
  state->set_tray_mode_flag(true);
  // Runs before create_tray, so the window is found and the missing icon is the first failure.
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
  // The rows follow the order of the checks inside position_tray_window.
  for (const auto& c : cases) {
    // Some rows take away the rectangle or the primary monitor for good. Both are restored first,
    // or later rows would stop at an earlier step than the one they name.
    shell->set_tray_rect(std::string(kMainTrayId), Rect{{1800, 1050}, {24, 24}});
    shell->set_monitors({Monitor{{{0, 0}, {1920, 1080}}, 1.0, true}});
    c.arrange();
    auto placed = position_tray_window(*handle);
    ASSERT_FALSE(placed) << c.error;
    EXPECT_EQ(placed.error().to_string(), c.error);
  }
}

// The forced 100x100 window goes to x = 1800 + 12 - 50 = 1762 and y = 1050 - 100 - 50 = 900. The
// 5000x5000 one is cut to the screen, where the right edge gives 1920 - 1920 - 10 = -10 and the
// top margin gives 10. In the array form the third element false keeps the window on top, the
// fifth is x = 7, and the null y counts as 0.
TEST_F(TrayWindow, ShowSizesPlacesAndShowsTheWindow) {
  create_tray();
  state->set_tray_mode_flag(true);
  struct Case {
    Json body;
    Size size;
    Position place;
    bool on_top;
    // Defaults for the rows that do not bring a screen or scale of their own.
    Monitor screen = Monitor{{{0, 0}, {1920, 1080}}, 1.0, true};
    double scale = 1.0;
  } cases[] = {
      {Json::object(), {350, 550}, {1560, 450}, false},
      {Json{{"config", nullptr}}, {350, 550}, {1560, 450}, false},
      {Json{{"config", Json::object()}}, {350, 550}, {1560, 450}, false},
      {Json{{"config", {{"width", 100}, {"height", 100}}}}, {350, 550}, {1560, 450}, false},
      {Json{{"config", {{"width", 100}, {"height", 100}, {"force", true}}}}, {100, 100}, {1762, 900}, false},
      {Json{{"config", {{"width", 5000}, {"height", 5000}}}}, {1920, 1080}, {-10, 10}, false},
      {Json{{"config", {{"x", 40}}}}, {350, 550}, {40, 0}, false},
      {Json{{"config", {{"hide_on_blur", false}}}}, {350, 550}, {1560, 450}, true},
      {Json{{"config", {{"hide_on_blur", true}}}}, {350, 550}, {1560, 450}, false},
      {Json{{"config", Json::parse("[400, 600, false, null, 7, null]")}}, {400, 600}, {7, 0}, true},
      // Logical sizes and positions on a screen of scale 2.
      {Json{{"config", {{"width", 400}, {"x", 10}, {"y", 20}}}}, {800, 1100}, {20, 40}, false,
       Monitor{{{0, 0}, {3840, 2160}}, 2.0, true}, 2.0},
      // A screen lower than the least tray window: the window takes its height, at its origin.
      {Json::object(), {350, 480}, {100, 200}, false, Monitor{{{100, 200}, {640, 480}}, 1.0, true}},
  };
  for (const auto& c : cases) {
    shell->set_monitors({c.screen});
    shell->set_scale_factor("main", c.scale);
    // Hidden and minimized again for each row, so that visible, focused and restored are the work
    // of this call and not left over from the row before.
    ASSERT_TRUE(handle->get_window("main")->hide());
    ASSERT_TRUE(handle->get_window("main")->minimize());
    auto reply = call("show_tray_window", c.body);
    ASSERT_TRUE(reply.ok) << c.body.dump() << ": " << reply.value.dump();
    EXPECT_EQ(reply.value, Json());
    auto window = main();
    EXPECT_EQ(window.size, c.size) << c.body.dump();
    // In tray mode both limits equal the applied size, which is what fixes the panel's size.
    EXPECT_EQ(window.min_size, c.size) << c.body.dump();
    EXPECT_EQ(window.max_size, c.size) << c.body.dump();
    EXPECT_EQ(window.position, c.place) << c.body.dump();
    EXPECT_EQ(window.always_on_top, c.on_top) << c.body.dump();
    EXPECT_TRUE(window.visible && window.focused && !window.minimized) << c.body.dump();
  }
  // The configuration is kept as given, not as applied.
  ASSERT_TRUE(call("show_tray_window", {{"config", {{"width", 100}, {"hide_on_blur", false}}}}).ok);
  // The stored width is the requested 100, although the window itself was widened to 350; the
  // absent height is not filled in.
  EXPECT_EQ(state->tray_window_config().width, 100u);
  EXPECT_EQ(state->tray_window_config().hide_on_blur, false);
  EXPECT_FALSE(state->tray_window_config().height.has_value());

  // Of the steps in showing the window, these two are the ones whose failure reaches the page.
  shell->fail_next("show", "cannot show");
  EXPECT_EQ(call("show_tray_window").value, Json("Failed to show window: cannot show"));
  shell->fail_next("focus", "cannot focus");
  EXPECT_EQ(call("show_tray_window").value, Json("Failed to focus window: cannot focus"));
}

// The two large numbers lie one past their type's range: 4294967296 is 2^32 and 2147483648 is
// 2^31. Unlike a server item, an array here must have all six elements, so five are refused.
TEST_F(TrayWindow, ConfigurationsThatDoNotDecodeAreRefused) {
  struct Case {
    Json config;
    std::string cause;
  } cases[] = {
      {Json{{"width", -1}}, "invalid value: integer `-1`, expected u32"},
      {Json{{"height", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {Json{{"width", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {Json{{"force", "true"}}, "invalid type: string \"true\", expected a boolean"},
      {Json{{"x", 2147483648}}, "invalid value: integer `2147483648`, expected i32"},
      {Json::parse("[350, 550, true, false, 0]"), "invalid length 5, expected struct TrayWindowConfig with 6 elements"},
      {Json("big"), "invalid type: string \"big\", expected struct TrayWindowConfig"},
  };
  for (const auto& c : cases) {
    auto reply = call("show_tray_window", {{"config", c.config}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("invalid args `config` for command `show_tray_window`: " + c.cause));
  }
  // The window still has its starting size, so none of the refused calls reached the resizing.
  EXPECT_EQ(main().size, (Size{400, 700}));
}

// The failed attempt comes first, to show that the configuration survives it and that a second
// attempt can still clear it.
TEST_F(TrayWindow, HideForgetsTheConfigurationUnlessHidingFails) {
  ASSERT_TRUE(call("show_tray_window", {{"config", {{"hide_on_blur", false}}}}).ok);
  shell->fail_next("hide", "stuck");
  EXPECT_EQ(call("hide_tray_window").value, Json("Failed to hide window: stuck"));
  EXPECT_EQ(state->tray_window_config().hide_on_blur, false);

  auto reply = call("hide_tray_window");
  ASSERT_TRUE(reply.ok);
  EXPECT_FALSE(main().visible);
  EXPECT_FALSE(main().always_on_top);
  EXPECT_FALSE(state->tray_window_config().hide_on_blur.has_value());
}

// At scale 2 the icon at (3600, 2100) is reported at (1800, 1050). With the primary monitor below
// another, twice the icon's middle is 2 * 2130 + 24 = 4284 against 2 * 1080 + 1080 = 3240, hence
// "bottom". A NaN scale turns the logical numbers into 0 but leaves the position alone, as that is
// worked out in physical pixels.
TEST_F(TrayWindow, InfoTellsTheIconAndScreenInLogicalPixelsAndTheIconsHalfOfItsScreen) {
  create_tray();
  const Monitor primary{{{0, 0}, {1920, 1080}}, 1.0, true};
  struct Case {
    std::vector<Monitor> monitors;
    std::optional<Rect> tray;
    double scale;
    std::string info;
  } cases[] = {
      {{primary}, Rect{{1800, 1050}, {24, 24}}, 1.0,
       R"({"tray":{"x":1800,"y":1050,"width":24,"height":24},"screen":{"width":1920,"height":1080},"taskbar_position":"bottom"})"},
      {{primary}, Rect{{1800, 0}, {24, 24}}, 1.0,
       R"({"tray":{"x":1800,"y":0,"width":24,"height":24},"screen":{"width":1920,"height":1080},"taskbar_position":"top"})"},
      {{Monitor{{{0, 0}, {3840, 2160}}, 2.0, true}}, Rect{{3600, 2100}, {48, 48}}, 2.0,
       R"({"tray":{"x":1800,"y":1050,"width":24,"height":24},"screen":{"width":1920,"height":1080},"taskbar_position":"bottom"})"},
      {{primary}, std::nullopt, 1.0,
       R"({"tray":{"x":0,"y":0,"width":0,"height":0},"screen":{"width":1920,"height":1080},"taskbar_position":"bottom"})"},
      // The primary monitor below another one: the icon at the foot of the primary is at the bottom.
      {{Monitor{{{0, 0}, {1920, 1080}}, 1.0, false}, Monitor{{{0, 1080}, {1920, 1080}}, 1.0, true}},
       Rect{{1800, 2130}, {24, 24}}, 1.0,
       R"({"tray":{"x":1800,"y":2130,"width":24,"height":24},"screen":{"width":1920,"height":1080},"taskbar_position":"bottom"})"},
      {{primary}, Rect{{1800, 1050}, {24, 24}}, std::numeric_limits<double>::quiet_NaN(),
       R"({"tray":{"x":0,"y":0,"width":0,"height":0},"screen":{"width":0,"height":0},"taskbar_position":"bottom"})"},
  };
  for (const auto& c : cases) {
    shell->set_monitors(c.monitors);
    shell->set_tray_rect(std::string(kMainTrayId), c.tray);
    shell->set_scale_factor("main", c.scale);
    auto reply = call("get_tray_info");
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // Comparing the text rather than the value also pins the order of the keys.
    EXPECT_EQ(json::dump_compact(reply.value), c.info);
  }
  shell->fail_next("monitors", "no display");
  EXPECT_EQ(call("get_tray_info").value, Json("Failed to get monitor: no display"));
  // An empty list is not a failed query, so it gets the message for a missing primary monitor.
  shell->set_monitors({});
  EXPECT_EQ(call("get_tray_info").value, Json("No primary monitor"));
  EXPECT_EQ(call("is_tray_positioning_supported").value, Json(true));
}

TEST_F(TrayWindow, TrayModeIsKeptAndReshapesTheWindow) {
  create_tray();
  EXPECT_EQ(call("get_tray_mode").value, Json(false));
  // Set by the test so that leaving tray mode has something to undo.
  ASSERT_TRUE(handle->get_window("main")->set_skip_taskbar(true));
  ASSERT_TRUE(call("set_tray_mode", {{"enabled", true}}).ok);
  EXPECT_EQ(call("get_tray_mode").value, Json(true));
  auto window = main();
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.resizable);
  EXPECT_EQ(window.min_size, (Size{400, 700}));
  EXPECT_EQ(window.max_size, (Size{400, 700}));
  // For the 400x700 window, x = 1800 + 12 - 200 = 1612 is lowered to 1920 - 400 - 10 = 1510, and y
  // = 1050 - 700 - 50 = 300.
  EXPECT_EQ(window.position, (Position{1510, 300}));
  EXPECT_EQ(window.scripts, (std::vector<std::string>{"location.reload()"}));

  // Changed before leaving, so the least size of 360x600 must come out doubled.
  shell->set_scale_factor("main", 2.0);
  ASSERT_TRUE(call("set_tray_mode", {{"enabled", false}}).ok);
  window = main();
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.skip_taskbar);
  EXPECT_EQ(window.min_size, (Size{720, 1200}));
  EXPECT_EQ(window.max_size, std::nullopt);
  // The 400x700 window centred on 1920x1080: (1920 - 400) / 2 = 760 and (1080 - 700) / 2 = 190.
  EXPECT_EQ(window.position, (Position{760, 190}));
  EXPECT_TRUE(window.visible && window.focused);
  // One reload for entering and one for leaving.
  EXPECT_EQ(window.scripts.size(), 2u);
  std::ifstream settings(handle->app_data_dir() / "settings.json");
  std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_EQ(json::parse(text).value().at("tray_mode_enabled"), Json(false));
  EXPECT_FALSE(call("set_tray_mode", {{"enabled", "yes"}}).ok);
  EXPECT_EQ(call("get_tray_mode").value, Json(false));
}

class TrayWindowWithoutWindow : public TrayTestApp {
 protected:
  // Done in the constructor because SetUp reads the flag when it builds the program's windows.
  TrayWindowWithoutWindow() { with_main_window = false; }
};

// Calls the functions directly, since there is no page to send commands from. Placement and
// geometry fail without the window, while showing, hiding and switching the mode succeed and still
// update AppState.
TEST_F(TrayWindowWithoutWindow, CommandsWithoutTheWindowKeepTheirStateAndReply) {
  create_tray();
  // Needed for the next check, as placement outside tray mode succeeds before it looks for the
  // window.
  state->set_tray_mode_flag(true);
  EXPECT_EQ(position_tray_window(*handle).error().to_string(), "Main window not found");
  EXPECT_EQ(get_tray_info(*handle).error().to_string(), "Main window not found");
  ASSERT_TRUE(show_tray_window(*handle, TrayWindowConfig{.width = 500}));
  EXPECT_EQ(state->tray_window_config().width, 500u);
  ASSERT_TRUE(hide_tray_window(*handle));
  EXPECT_FALSE(state->tray_window_config().width.has_value());
  ASSERT_TRUE(set_tray_mode(*handle, false));
  EXPECT_FALSE(state->is_tray_mode());
}

}  // namespace
}  // namespace halvane::gui
