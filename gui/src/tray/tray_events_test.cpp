/*
 * Drives the tray handlers and checks the window's flags, the rebuilt menu and the events sent to
 * the page. Most tests send clicks and menu choices through the test shell by the tray's id, which
 * also covers the wiring from the icon to the handlers. The guard test calls the click handler
 * directly instead, to pass in a clock it can advance. Each test creates the tray before anything
 * else.
 */
#include <chrono>
#include <fstream>

#include "base/async/test_clock.hpp"
#include "testing/support/gui/tray_test_app.hpp"

namespace halvane::gui {
namespace {

using namespace std::chrono_literals;
using webshell::ButtonState;
using webshell::MouseButton;
using webshell::TrayEvent;

// The defaults form the one event the handler acts on, a released left click, so a test names only
// what differs from it.
TrayEvent click(MouseButton button = MouseButton::Left, ButtonState state = ButtonState::Up,
                TrayEvent::Kind kind = TrayEvent::Kind::Click) {
  TrayEvent event;
  event.kind = kind;
  event.button = button;
  event.state = state;
  return event;
}

using TrayEvents = TrayTestApp;

// The cases sit on both sides of the limit: one nanosecond short of 300 ms is still ignored,
// exactly 300 ms shows the window.
TEST_F(TrayEvents, LeftClickShowsTheHiddenWindowOnlyFromThreeHundredMillisecondsAfterItsAutoHide) {
  create_tray();
  asio::io_context context;
  async::TestClock clock(context);
  struct Case {
    std::chrono::nanoseconds since_hide;
    bool shown;
  } cases[] = {{0ns, false}, {299ms, false}, {299'999'999ns, false}, {300ms, true}, {5s, true}};
  for (const auto& c : cases) {
    // Hidden anew for each case: on a visible window the click would hide it and never reach the
    // guard.
    ASSERT_TRUE(handle->get_window("main")->hide());
    // Recorded before the clock advances, so the handler sees exactly since_hide as elapsed.
    state->record_auto_hide(clock.now());
    clock.advance(c.since_hide);
    on_main([&] { handle_tray_icon_event(*handle, click(), clock); });
    EXPECT_EQ(main().visible, c.shown) << c.since_hide.count();
  }
}

TEST_F(TrayEvents, LeftClickTogglesTheWindowAndTheTaskbarEntry) {
  create_tray();
  ASSERT_TRUE(handle->get_window("main")->show());
  shell->click_tray(std::string(kMainTrayId), click());
  EXPECT_FALSE(main().visible);
  EXPECT_TRUE(main().skip_taskbar);
  // The label names what the next choice does, so it changes only if the tray was refreshed after
  // the window.
  EXPECT_EQ(menu().front().text, "Show Window");

  // The window is now both hidden and minimized, and one click has to undo both.
  ASSERT_TRUE(handle->get_window("main")->minimize());
  shell->click_tray(std::string(kMainTrayId), click());
  EXPECT_TRUE(main().visible);
  EXPECT_FALSE(main().minimized);
  EXPECT_FALSE(main().skip_taskbar);
  EXPECT_TRUE(main().focused);
  EXPECT_EQ(menu().front().text, "Hide Window");
}

TEST_F(TrayEvents, OtherMouseEventsLeaveTheWindowAlone) {
  create_tray();
  // The window starts hidden because an event handled by mistake would then show it.
  ASSERT_TRUE(handle->get_window("main")->hide());
  for (const TrayEvent& event : {click(MouseButton::Right), click(MouseButton::Middle),
                                 click(MouseButton::Left, ButtonState::Down),
                                 click(MouseButton::Left, ButtonState::Up, TrayEvent::Kind::DoubleClick),
                                 click(MouseButton::Left, ButtonState::Up, TrayEvent::Kind::Enter)}) {
    shell->click_tray(std::string(kMainTrayId), event);
    EXPECT_FALSE(main().visible);
  }
}

TEST_F(TrayEvents, MenuChoicesReachThePageAndTheWindow) {
  create_tray();
  shell->choose_menu_item(std::string(kMainTrayId), "server_de");
  // Everything after the prefix is passed on, so the dots of an address survive.
  shell->choose_menu_item(std::string(kMainTrayId), "server_192.0.2.10");
  shell->choose_menu_item(std::string(kMainTrayId), "disconnect");
  // Leaves no trace in the exact event list compared below.
  shell->choose_menu_item(std::string(kMainTrayId), "unknown");

  // As the page's close button leaves it: minimized, hidden and off the taskbar.
  ASSERT_TRUE(handle->get_window("main")->minimize());
  ASSERT_TRUE(handle->get_window("main")->hide());
  ASSERT_TRUE(handle->get_window("main")->set_skip_taskbar(true));
  shell->choose_menu_item(std::string(kMainTrayId), "speedtest");
  EXPECT_TRUE(main().visible);
  EXPECT_FALSE(main().minimized);
  EXPECT_FALSE(main().skip_taskbar);
  EXPECT_TRUE(main().focused);

  EXPECT_EQ(events(), (std::vector<Event>{{"tray://start-request", Json("de")},
                                          {"tray://start-request", Json("192.0.2.10")},
                                          {"tray://stop-request", Json()},
                                          {"tray://navigate", Json("SpeedTest")}}));

  // The speed test left the window visible, so the first "show" hides it and the second brings it
  // back.
  shell->choose_menu_item(std::string(kMainTrayId), "show");
  EXPECT_FALSE(main().visible);
  EXPECT_TRUE(main().skip_taskbar);
  shell->choose_menu_item(std::string(kMainTrayId), "show");
  EXPECT_TRUE(main().visible);
  EXPECT_FALSE(main().minimized);
  EXPECT_FALSE(main().skip_taskbar);
}

// The flag is set in the constructor, which googletest runs before SetUp.
class TrayEventsWithoutWindow : public TrayEvents {
 protected:
  TrayEventsWithoutWindow() { with_main_window = false; }
};

// Without a window "show" and the click emit nothing, and the label stays "Show Window" because a
// missing window counts as hidden.
TEST_F(TrayEventsWithoutWindow, SpeedTestReachesThePageAlsoWithoutTheWindow) {
  create_tray();
  shell->choose_menu_item(std::string(kMainTrayId), "speedtest");
  shell->choose_menu_item(std::string(kMainTrayId), "show");
  shell->click_tray(std::string(kMainTrayId), click());
  EXPECT_EQ(menu().front().text, "Show Window");
  EXPECT_EQ(events(), (std::vector<Event>{{"tray://navigate", Json("SpeedTest")}}));
}

TEST_F(TrayEvents, QuitSavesTheWindowStateAndEndsTheProgram) {
  create_tray();
  shell->choose_menu_item(std::string(kMainTrayId), "quit");
  // Returns once the loop has ended, so the file below is looked for after the quit handler is
  // done.
  loop.join();
  // A joined thread is no longer joinable; an empty one takes its place so that loop can be joined
  // again.
  loop = std::thread([] {});
  std::ifstream saved(handle->app_cache_dir() / ".window-state.json");
  EXPECT_TRUE(saved.good());
}

}  // namespace
}  // namespace halvane::gui
