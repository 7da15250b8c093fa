/*
 * Runs several plugin instances inside one test process, each in its own TestApp, to check who
 * gets the channel. The first start keeps its app alive and so keeps listening; a second start
 * must report that it handed over, and its arguments must reach the first one's callback. A
 * sandbox redirects the environment variables that choose the channel's folder, so they must be
 * set before a start. The last test prepares bad folders and expects building the app to fail.
 */
#include "webshell/plugins/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::single_instance {
namespace {

// One simulated start. Keeping `app` alive keeps that instance running; resetting it ends the
// instance.
struct Start {
  std::unique_ptr<plugins::TestApp> app;
  bool handed_over = false;
};

// Replaces the default hand-over action, which would end the test process, with one that sets a
// flag. The flag is shared because the plugin keeps the action after this function returns. It is
// read once the app is built, so a hand-over must have happened by then to count.
Start start(std::vector<std::string> args, Callback on_second_start) {
  auto result = std::make_shared<bool>(false);
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(
      make_plugin(Options{std::move(args), std::move(on_second_start), [result] { *result = true; }}));
  auto app = std::make_unique<plugins::TestApp>(std::move(list));
  return Start{std::move(app), *result};
}

// The parameter chooses the channel's folder: true for the runtime folder, false for the cache
// folder.
class SingleInstanceTest : public ::testing::TestWithParam<bool> {};

TEST_P(SingleInstanceTest, ASecondStartHandsItsCommandLineToTheFirst) {
  testing::Sandbox sandbox;
  if (GetParam()) {
    auto runtime = sandbox.root() / "run";
    // The chmod that follows is needed because the mode of a new folder depends on the umask, and
    // the runtime folder is used only when it is closed to others.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
  } else {
    // Without this, a runtime folder in the real environment could be chosen and the cache branch
    // would go untested.
    sandbox.unset_env("XDG_RUNTIME_DIR");
    sandbox.set_env("XDG_CACHE_HOME", (sandbox.root() / "cache").string());
  }
  // Declared before `first`, as is `on_main`, so both outlive the callback that refers to them.
  std::promise<std::vector<std::string>> received;
  bool on_main = false;
  auto first =
      start({"Halvane"}, [&](const AppHandle& app, const std::vector<std::string>& args, const std::string&) {
        // Written before set_value, so the test sees it once the future is ready.
        on_main = app.on_main_thread();
        received.set_value(args);
      });
  EXPECT_FALSE(first.handed_over);
  if (!GetParam()) {
    auto folder = sandbox.root() / "cache" / "com.example.plugins";
    struct stat info {};
    // lstat does not follow a link, so a link in the folder's place would show its own mode and
    // fail the check below.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << "the channel lives in a folder of the user's own";
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder / "com.example.plugins.single-instance.sock"));
  }
  auto second = start({"Halvane", "hvpn://connect"}, {});
  EXPECT_TRUE(second.handed_over);
  // Waits until the first instance's callback has run, which also makes `on_main` ready to read.
  EXPECT_EQ(received.get_future().get(), (std::vector<std::string>{"Halvane", "hvpn://connect"}));
  EXPECT_TRUE(on_main);

  // Ends the first instance while `second` still exists; the third start must then become the
  // listener itself.
  first.app.reset();
  auto third = start({"Halvane"}, {});
  EXPECT_FALSE(third.handed_over) << "the channel went with the first instance";
}

INSTANTIATE_TEST_SUITE_P(RuntimeFolderOrOwnCacheFolder, SingleInstanceTest, ::testing::Bool());

TEST(SingleInstance, RefusesAFolderThatIsNotTheUsersAlone) {
  testing::Sandbox sandbox;
  sandbox.unset_env("XDG_RUNTIME_DIR");
  auto cache = sandbox.root() / "cache";
  sandbox.set_env("XDG_CACHE_HOME", cache.string());
  std::filesystem::create_directories(cache / "elsewhere");
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"writable by others", [&] { std::filesystem::create_directory(cache / "com.example.plugins");
                                   ::chmod((cache / "com.example.plugins").c_str(), 0777); }},
      {"a link", [&] { std::filesystem::create_directory_symlink(cache / "elsewhere", cache / "com.example.plugins"); }},
  };
  for (const auto& c : cases) {
    // Clears the previous case's entry: an empty folder is deleted, and for a link only the link
    // goes, not "elsewhere". The first round finds nothing to remove.
    std::filesystem::remove(cache / "com.example.plugins");
    c.prepare();
    std::vector<std::unique_ptr<Plugin>> list;
    list.push_back(make_plugin(Options{{"Halvane"}, {}, [] {}}));
    plugins::TestApp app(std::move(list));
    ASSERT_TRUE(app.build_error.has_value()) << c.what;
    EXPECT_NE(app.build_error->to_string().find("is not this user's alone"), std::string::npos)
        << c.what << ": " << app.build_error->to_string();
    // For the link case this shows that no socket was created through the link in its target.
    EXPECT_FALSE(std::filesystem::exists(cache / "elsewhere" / "com.example.plugins.single-instance.sock")) << c.what;
  }
}

}  // namespace
}  // namespace halvane::webshell::single_instance
