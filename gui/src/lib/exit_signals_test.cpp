#include "lib/exit_signals.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>

#include "lib/run_app.hpp"
#include "lib/shell_run.hpp"

namespace halvane::gui {
namespace {

using webshell::Json;

// The whole program on the headless backend (run_app installs the process's logging, so one
// run per test process).
TEST(ExitSignalsTest, SigtermEndsTheProgramInOrderWithWindowStateAndStoresSaved) {
  ShellSandbox sandbox({.settings = R"({"first_launch_done": true})"});
  auto backend = std::make_unique<webshell::HeadlessBackend>();
  webshell::HeadlessBackend* shell = backend.get();
  std::vector<std::string> args{"Halvane"};
  auto exit_code = std::async(std::launch::async, [&] { return run_app(args, std::move(backend), nullptr); });
  shell->wait_ready();

  const std::string origin = "halvane-app://localhost";
  // A store of the page's own that would not save itself before the end.
  auto store =
      shell->invoke("main", origin, "plugin:store|load", {{"path", "ui.json"}, {"options", {{"autoSave", 3'600'000}}}})
          .get();
  ASSERT_TRUE(store.ok) << store.value.dump();
  ASSERT_TRUE(shell->invoke("main", origin, "plugin:store|set", {{"rid", store.value}, {"key", "language"}, {"value", "de"}})
                  .get()
                  .ok);
  auto window_state = sandbox.box.local_app_data() / "com.halvane.app" / ".window-state.json";
  ASSERT_FALSE(std::filesystem::exists(window_state));

  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(exit_code.get(), 0);
  EXPECT_TRUE(std::filesystem::exists(window_state));
  std::ifstream saved(sandbox.data_dir() / "ui.json");
  EXPECT_EQ(Json::parse(saved).value("language", ""), "de");
}

}  // namespace
}  // namespace halvane::gui
