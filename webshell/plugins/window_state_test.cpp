/*
 * Runs the plugin inside a test application and checks both directions: a prepared file shapes the
 * window at start-up, and saves write the window's state back to the file. The last test calls the
 * operations as a page would, with the permissions granted first. Each test opens its own sandbox
 * before it starts an application.
 */
#include "webshell/plugins/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::window_state {
namespace {

std::vector<std::unique_ptr<Plugin>> with(std::unique_ptr<Plugin> plugin) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::move(plugin));
  return plugins;
}

std::filesystem::path state_file(const plugins::TestApp& app) {
  return app.app().app_cache_dir() / ".window-state.json";
}

TEST(WindowState, RestoresTheSavedPlacementWithTheRegistrationFlagsOnly) {
  testing::Sandbox sandbox;
  auto file =
      std::filesystem::path(std::getenv("LOCALAPPDATA")) / "com.example.plugins" / ".window-state.json";
  // The file has to exist before the application starts, because the plugin reads it just once, in
  // initialize.
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(fs::write_file_atomic(file, R"({"main": {"width": 500, "height": 600, "x": 10, "y": 20,
      "maximized": true, "visible": false, "decorated": false, "fullscreen": false}})"));

  // Leaves 47 of the 63 flag bits, so the decorated value in the file is loaded but not applied.
  plugins::TestApp app(with(make_plugin({".window-state.json", kAll & ~kDecorations})));
  auto main = app.shell->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->size, (Size{500, 600}));
  EXPECT_EQ(main->position, (Position{10, 20}));
  EXPECT_TRUE(main->maximized);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->decorations) << "decorations are not among the registration flags";
}

TEST(WindowState, SavesEveryWindowAtExitAndKeepsThePlacementOfAMinimizedOne) {
  testing::Sandbox sandbox;
  plugins::TestApp app(with(make_plugin({".window-state.json", kAll & ~kDecorations})));
  auto main = app.app().get_window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->set_size({640, 480}));
  ASSERT_TRUE(main->set_decorations(false));
  // Records 640 by 480 and the missing decorations while the window is still in its normal state.
  ASSERT_TRUE(save_window_state(app.app(), kAll));
  ASSERT_TRUE(main->minimize());
  // The exit save must not pick up this size, since it skips the placement of a minimized window.
  ASSERT_TRUE(main->set_size({1, 1}));
  app.stop();

  auto saved = json::parse(*fs::read_file_no_follow(state_file(app)));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["main"]["width"], 640);
  EXPECT_EQ((*saved)["main"]["height"], 480);
  EXPECT_EQ((*saved)["main"]["decorated"], false) << "saved with all six flags before the exit";
}

TEST(WindowState, PageOperations) {
  testing::Sandbox sandbox;
  auto context = plugins::test_context();
  plugins::grant(context, "window-state", {"filename", "save_window_state", "restore_state"});
  plugins::TestApp app(with(make_plugin()), context);
  EXPECT_EQ(app.call("plugin:window-state|filename").value, ".window-state.json");
  EXPECT_TRUE(app.call("plugin:window-state|save_window_state", {{"flags", kAll}}).ok);
  EXPECT_TRUE(std::filesystem::exists(state_file(app)));
  // The label is left out on purpose; the rejection has to name the missing argument.
  auto missing = app.call("plugin:window-state|restore_state", {{"flags", kAll}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("`label`"), std::string::npos);
}

}  // namespace
}  // namespace halvane::webshell::window_state
