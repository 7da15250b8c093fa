/*
 * Calls the second-start handler on the main thread of a ShellRun and checks the window and the
 * deep links that were received.
 */
#include "lib/second_start.hpp"

#include <gtest/gtest.h>

#include "lib/shell_run.hpp"

namespace halvane::gui {
namespace {

using webshell::Json;

TEST(SecondStartTest, BringsMainBackAndForwardsOnlyLinksOfTheProgramsSchemes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Json> forwarded;
  };
  const std::vector<Case> cases = {
      {"no arguments", {"Halvane"}, {}},
      {"a deep link", {"Halvane", "hvpn://connect?server=de"}, {"hvpn://connect?server=de"}},
      {"the other scheme, any case", {"Halvane", "HALVANE:open"}, {"HALVANE:open"}},
      {"several arguments", {"Halvane", "hvpn://first", "hvpn://second"}, {"hvpn://first"}},
      {"a foreign scheme", {"Halvane", "file:///etc/passwd"}, {}},
      {"a web link", {"Halvane", "https://example.com/hvpn://x"}, {}},
      {"no link", {"Halvane", "--tray-mode"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run({.settings = R"({"first_launch_done": true})"});
    // The window is first minimized and taken off the taskbar, so the state checked below has to
    // come from the handler.
    run.shell->on_main([&] {
      (void)run.handle->get_window("main")->minimize();
      (void)run.handle->get_window("main")->set_skip_taskbar(true);
      handle_second_instance(*run.handle, c.args, "/");
    });
    auto main = run.main();
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
    EXPECT_FALSE(main.minimized);
    EXPECT_FALSE(main.skip_taskbar);
    EXPECT_EQ(run.received_deep_links(), c.forwarded);
  }
}

}  // namespace
}  // namespace halvane::gui
