/*
 * Starts the application in a ShellRun with chosen settings, flag and Windows build, then checks
 * what the setup step left behind: the saved settings, the window, the tray and AppState. Many
 * cases turn on one rule of setup: a stored value of the wrong type counts as absent, and the
 * default then applies. The defaults differ, since tray mode is off unless the setting is true
 * while the backdrop is on unless the setting is false.
 */
#include "lib/setup.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/shell_run.hpp"
#include "lib/window_background.hpp"
#include "winsim/window_attributes.hpp"

namespace halvane::gui {
namespace {

using webshell::Json;

// Autostart shows as a desktop entry in the sandbox's home folder, so the file's presence is the
// answer.
bool autostart_enabled(const ShellRun& run) {
  return std::filesystem::exists(run.sandbox.box.root() / "home/.config/autostart/Halvane.desktop");
}

TEST(SetupTest, FirstLaunchCases) {
  struct Case {
    std::string name;
    std::optional<std::string> settings;
    bool unwritable_data;
    bool first_launch;
    bool autostart;
    // Null stands for nothing saved.
    Json saved;
  };
  // The text "true" is no bool, so the first launch runs again and replaces it with a real true.
  // With an unwritable folder the save fails: the window is still shown, but autostart stays off
  // because it is enabled only after a successful save.
  const std::vector<Case> cases = {
      {"fresh profile", std::nullopt, false, true, true, Json{{"first_launch_done", true}}},
      {"done as the text true", R"({"first_launch_done": "true"})", false, true, true, Json{{"first_launch_done", true}}},
      {"done", R"({"first_launch_done": true})", false, false, false, Json{{"first_launch_done", true}}},
      {"unwritable data folder", std::nullopt, true, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run({.settings = c.settings, .unwritable_data = c.unwritable_data});
    EXPECT_EQ(autostart_enabled(run), c.autostart);
    EXPECT_EQ(run.saved_settings(), c.saved);
    // The window starts hidden in these runs, so being visible and focused is the work of the
    // first-launch step.
    EXPECT_EQ(run.main().visible, c.first_launch);
    EXPECT_EQ(run.main().focused, c.first_launch);
  }
}

TEST(SetupTest, TrayModeFromSettingOrFlag) {
  struct Case {
    std::string name;
    std::optional<std::string> settings;
    bool flag;
    bool tray_mode;
  };
  // Either source is enough: the flag turns tray mode on even against a stored false. The text
  // "true" is not accepted as a setting.
  const std::vector<Case> cases = {
      {"setting", R"({"first_launch_done": true, "tray_mode_enabled": true})", false, true},
      {"flag, setting false", R"({"first_launch_done": true, "tray_mode_enabled": false})", true, true},
      {"setting as text", R"({"first_launch_done": true, "tray_mode_enabled": "true"})", false, false},
      {"neither", R"({"first_launch_done": true})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run({.tray_flag = c.flag, .settings = c.settings});
    EXPECT_EQ(run.state->is_tray_mode(), c.tray_mode);
    // This follows the flag alone: in the first case tray mode is on through the setting, yet the
    // program did not start in the tray.
    EXPECT_EQ(run.state->started_in_tray(), c.flag);
    EXPECT_EQ(run.journaled("set_decorations main false"), c.tray_mode);
    EXPECT_EQ(run.journaled("set_resizable main false"), c.tray_mode);
    // Tray mode pins the window to the outer size it has, here 400 by 700; otherwise no maximum is
    // set.
    auto kept = c.tray_mode ? std::optional(webshell::Size{400, 700}) : std::nullopt;
    EXPECT_EQ(run.main().max_size, kept);
    // The flag never changes the setting.
    EXPECT_EQ(run.saved_settings(), Json::parse(*c.settings));
  }
}

TEST(SetupTest, TrayWithTheFirstMenu) {
  struct Case {
    std::string name;
    std::string settings;
    bool visible;
    std::string first_label;
  };
  // The first case starts with a hidden window, but the first launch shows it before the tray is
  // created, so the label is already "Hide Window". Creating the tray earlier in setup_app would
  // break this.
  const std::vector<Case> cases = {
      {"window shown by the first launch", "{}", false, "Hide Window"},
      {"window shown by its configuration", R"({"first_launch_done": true})", true, "Hide Window"},
      {"window hidden", R"({"first_launch_done": true})", false, "Show Window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run({.main_visible = c.visible, .settings = c.settings});
    auto tray = run.shell->tray("main-tray");
    ASSERT_TRUE(tray);
    using Entry = webshell::MenuEntry;
    EXPECT_EQ(tray->spec.menu, (webshell::Menu{Entry{Entry::Kind::Item, "show", c.first_label},
                                               Entry{Entry::Kind::Separator}, Entry{Entry::Kind::Item, "speedtest", "Speed Test"},
                                               Entry{Entry::Kind::Separator}, Entry{Entry::Kind::Item, "quit", "Exit"}}));
    EXPECT_EQ(tray->spec.tooltip, "Halvane - Disconnected");
    // A left click must not open the menu; it reaches the program as a tray icon event.
    EXPECT_FALSE(tray->spec.menu_on_left_click);
    EXPECT_FALSE(tray->spec.icon.rgba.empty());
  }
}

// The page keeps its language choice under "language" and tells the program only of a change: the
// tray speaks the kept one from the start (the translations beside the test program are the
// page's own).
TEST(SetupTest, TrayInTheLanguageTheSettingsKeep) {
  struct Case {
    std::string name;
    std::string settings;
    std::string language;
    std::string exit_label;
    std::string tooltip;
  };
  // The number 7 is no text, so the language falls back to "en_US" just as when the key is absent.
  const std::vector<Case> cases = {
      {"German kept", R"({"first_launch_done": true, "language": "de_DE"})", "de_DE", "Beenden", "Halvane - Getrennt"},
      {"no language", R"({"first_launch_done": true})", "en_US", "Exit", "Halvane - Disconnected"},
      {"not a text", R"({"first_launch_done": true, "language": 7})", "en_US", "Exit", "Halvane - Disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run({.settings = c.settings});
    EXPECT_EQ(run.state->language_code(), c.language);
    auto tray = run.shell->tray("main-tray");
    ASSERT_TRUE(tray);
    ASSERT_FALSE(tray->spec.menu.empty());
    // The last entry is "quit", whose label shows which translations were loaded before the menu
    // was built.
    EXPECT_EQ(tray->spec.menu.back().text, c.exit_label);
    EXPECT_EQ(tray->spec.tooltip, c.tooltip);
  }
}

// The window opens in the background the page last showed (kept under "window_background"),
// else the dark theme's, before its page has drawn anything.
TEST(SetupTest, WindowOpensInTheKeptBackground) {
  struct Case {
    std::string name;
    // Raw JSON, placed in the settings as it stands; a text therefore carries its own quotes.
    std::string kept;
    webshell::Rgba colour;
  };
  // Only "#" with exactly six hex digits is taken, in either case: "#e6e4ee" gives 0xe6, 0xe4,
  // 0xee and full opacity. Three or eight digits, the digit "g", a colour name or a number give
  // the dark background.
  const std::vector<Case> cases = {
      {"light kept", R"("#e6e4ee")", {0xe6, 0xe4, 0xee, 0xff}},
      {"upper case", R"("#E6E4EE")", {0xe6, 0xe4, 0xee, 0xff}},
      {"nothing kept", "null", kDarkBackground},
      {"a colour name", R"("white")", kDarkBackground},
      {"with opacity", R"("#e6e4eeff")", kDarkBackground},
      {"short form", R"("#fff")", kDarkBackground},
      {"not hex", R"("#e6e4eg")", kDarkBackground},
      {"not a text", "16777215", kDarkBackground},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run({.settings = R"({"first_launch_done": true, "window_background": )" + c.kept + "}"});
    EXPECT_EQ(run.main().background, c.colour);
  }
}

TEST(SetupTest, OnlyATrayFailureStopsTheStart) {
  // A refused tray makes setup_app return its error, which stop() then reports.
  ShellRun tray_refused({.settings = R"({"first_launch_done": true})", .failing_operation = "create_tray"});
  auto error = tray_refused.stop();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("refused by the test"), std::string::npos) << *error;

  // The result of set_decorations is ignored by setup, so the steps after it run and the program
  // ends without an error.
  ShellRun window_refused({.settings = R"({"first_launch_done": true, "tray_mode_enabled": true})",
                           .failing_operation = "set_decorations"});
  EXPECT_TRUE(window_refused.shell->tray("main-tray"));
  EXPECT_TRUE(window_refused.journaled("set_resizable main false")) << "the next steps still run";
  EXPECT_EQ(window_refused.stop(), std::nullopt);
}

// The writes as "Dwm <attribute>=<value>" and "Accent <state>/<flags>/<colour>/<animation>".
std::vector<std::string> window_writes() {
  auto writes = winsim::window_writes();
  EXPECT_TRUE(writes.has_value());
  std::vector<std::string> out;
  // The check above does not stop the function, so a failed read goes on with an empty list
  // instead of using a missing value.
  for (const auto& write : writes.value_or(std::vector<winsim::Json>{})) {
    // Every write must go to this one window handle.
    EXPECT_EQ(write["hwnd"], 0x10000);
    if (write["function"] == "DwmSetWindowAttribute") {
      out.push_back(fmt::format("Dwm {}={}", write["attribute"].get<int>(), write["value"].get<unsigned>()));
    } else {
      const auto& accent = write["accent"];
      out.push_back(fmt::format("Accent {}={}/{}/{:08x}/{}", write["attribute"].get<int>(), accent["state"].get<unsigned>(),
                                accent["flags"].get<unsigned>(), accent["gradient_color"].get<unsigned>(),
                                accent["animation_id"].get<unsigned>()));
    }
  }
  return out;
}

// Runs setup under different Windows builds and compares the exact window writes, including their
// order.
TEST(SetupTest, CornersAndBackdropByBuild) {
  struct Case {
    std::uint32_t build;
    std::string vibrancy;  // the stored "vibrancy_enabled", or empty
    std::vector<std::string> writes;
  };
  const std::string acrylic = "Accent 19=4/0/c8181212/0";
  // The neighbouring builds 22523 and 22522, 22000 and 21999, and 17763 and 17762 sit on either
  // side of a change: attribute 38, then attribute 1029, then the accent write, then no backdrop
  // write. A stored false leaves only "Dwm 33=2" on both builds tried. The text "false" is no bool
  // and so does not switch the backdrop off.
  const std::vector<Case> cases = {
      {22631, "", {"Dwm 33=2", "Dwm 20=1", "Dwm 38=2"}},
      {22523, "true", {"Dwm 33=2", "Dwm 20=1", "Dwm 38=2"}},
      {22522, "", {"Dwm 33=2", "Dwm 20=1", "Dwm 1029=1"}},
      {22000, "", {"Dwm 33=2", "Dwm 20=1", "Dwm 1029=1"}},
      {21999, "", {"Dwm 33=2", "Dwm 20=1", acrylic}},
      {17763, "", {"Dwm 33=2", "Dwm 20=1", acrylic}},
      {17762, "", {"Dwm 33=2", "Dwm 20=1"}},
      {22631, "false", {"Dwm 33=2"}},
      {17763, "false", {"Dwm 33=2"}},
      {22631, "\"false\"", {"Dwm 33=2", "Dwm 20=1", "Dwm 38=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("build {} vibrancy {}", c.build, c.vibrancy));
    // An empty vibrancy leaves the key out altogether; "true" gives {"first_launch_done": true,
    // "vibrancy_enabled": true}.
    std::string settings = R"({"first_launch_done": true)" +
                           (c.vibrancy.empty() ? std::string() : R"(, "vibrancy_enabled": )" + c.vibrancy) + "}";
    ShellRun run({.settings = settings, .windows_build = c.build});
    EXPECT_EQ(window_writes(), c.writes);
  }
}

}  // namespace
}  // namespace halvane::gui
