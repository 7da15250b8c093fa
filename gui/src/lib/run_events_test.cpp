/*
 * Runs the application in a ShellRun, sends it close and focus events, and checks the window, the
 * journal of window calls and AppState afterwards.
 */
#include "lib/run_events.hpp"

#include <gtest/gtest.h>

#include "lib/shell_run.hpp"

namespace halvane::gui {
namespace {

// With this mark setup skips its first-launch step, which would show and focus "main" by itself.
constexpr const char* kDone = R"({"first_launch_done": true})";

TEST(RunEventsTest, CloseHidesMainToTheTrayAndSavesTheWindowState) {
  ShellRun run({.main_visible = true, .settings = kDone});
  // The answer is false because the handler prevented the close.
  EXPECT_FALSE(run.shell->request_close("main").get());
  auto main = run.main();
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_TRUE(std::filesystem::exists(run.handle->app_cache_dir() / ".window-state.json"));
}

TEST(RunEventsTest, CloseAfterAnExitRequestGoesThrough) {
  ShellRun run({.main_visible = true, .settings = kDone});
  // The exit event is handed straight to the handler, so only the quitting flag changes and the
  // loop still runs to take the close request below.
  run.shell->on_main([&] {
    webshell::RunEvent exit{webshell::RunEvent::Kind::ExitRequested};
    handle_run_event(*run.handle, exit);
    EXPECT_FALSE(exit.prevented);
  });
  EXPECT_TRUE(run.state->quitting.load());
  EXPECT_TRUE(run.shell->request_close("main").get());
}

TEST(RunEventsTest, BlurInTrayModeHidesUnlessTheTrayWindowStays) {
  struct Case {
    std::string name;
    bool tray_mode;
    std::optional<bool> hide_on_blur;
    bool hidden;
  };
  // An absent hide_on_blur behaves as true. Outside tray mode the blur is ignored, so the window
  // stays although the setting is absent there too.
  const std::vector<Case> cases = {
      {"hide_on_blur absent", true, std::nullopt, true},
      {"hide_on_blur true", true, true, true},
      {"hide_on_blur false", true, false, false},
      {"outside tray mode", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run({.tray_flag = c.tray_mode, .main_visible = true, .settings = kDone});
    TrayWindowConfig config;
    config.hide_on_blur = c.hide_on_blur;
    run.state->set_tray_window_config(config);
    run.shell->set_focus("main", true);
    EXPECT_TRUE(run.main().visible);
    auto journal = run.shell->journal();
    // Matching only the start of the line leaves the coordinates open.
    bool placed = std::any_of(journal.begin(), journal.end(),
                              [](const std::string& line) { return line.starts_with("set_position main "); });
    EXPECT_EQ(placed, c.tray_mode) << "gaining the focus places the window beside the tray in tray mode only";
    run.shell->set_focus("main", false);
    EXPECT_EQ(run.main().visible, !c.hidden);
    // The instant is recorded exactly when the blur hid the window, since the handler returns
    // before recording in the other cases.
    EXPECT_EQ(run.state->last_auto_hide().has_value(), c.hidden);
  }
}

TEST(RunEventsTest, OtherWindowsAreLeftAlone) {
  // Tray mode is on, so a blur of "main" would hide it; only the name "other" makes the handler
  // leave both events alone.
  ShellRun run({.tray_flag = true, .main_visible = true, .settings = kDone});
  run.shell->on_main([&] {
    webshell::RunEvent close{webshell::RunEvent::Kind::CloseRequested};
    close.window = "other";
    handle_run_event(*run.handle, close);
    EXPECT_FALSE(close.prevented);
    webshell::RunEvent blur{webshell::RunEvent::Kind::Focused};
    blur.window = "other";
    handle_run_event(*run.handle, blur);
  });
  EXPECT_TRUE(run.main().visible);
  EXPECT_FALSE(run.state->last_auto_hide().has_value());
}

}  // namespace
}  // namespace halvane::gui
