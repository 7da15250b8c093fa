/*
 * Drives the dialog plugin through a test application whose shell records the boxes and lets the
 * test press a button or make the next box fail. Two ways in are covered: the blocking
 * show_message and the operations that the page calls. As show_message blocks until there is an
 * answer, a test that answers its box runs the call on another thread, waits for the box to appear
 * and only then answers it.
 */
#include "webshell/plugins/dialog.hpp"

#include <gtest/gtest.h>

#include <future>

#include "webshell/plugins/support.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::dialog {
namespace {

std::vector<std::unique_ptr<Plugin>> plugin_list() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(make_plugin());
  return plugins;
}

TEST(Dialog, TheProgramWaitsForTheChosenButton) {
  plugins::TestApp app(plugin_list());
  // The call blocks until a button is chosen, so it gets a thread of its own while this one plays
  // the user.
  auto answer = std::async(std::launch::async, [&] {
    return show_message(app.app(),
                        MessageDialog{MessageDialog::Kind::Info, "Title", "Text", {"OK", "Cancel"}, {}});
  });
  auto shown = app.shell->wait_dialogs(1);
  EXPECT_EQ(shown[0].title, "Title");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  ASSERT_TRUE(app.shell->answer_dialog(1));
  auto chosen = answer.get();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::optional<std::size_t>(1));
}

// A box still open when the program ends: the blocking call that waits for it ends with the
// runtime's shutdown instead of holding it up.
TEST(Dialog, TheRuntimesShutdownEndsTheWaitForAnAnswer) {
  plugins::TestApp app(plugin_list());
  std::promise<Result<Answer>> outcome;
  auto answer = outcome.get_future();
  plugins::run_blocking(app.app(), [&] {
    outcome.set_value(
        show_message(app.app(), MessageDialog{MessageDialog::Kind::Info, "Title", "Text", {"OK"}, {}}));
  });
  app.shell->wait_dialogs(1);
  // The shutdown runs aside so that a hang shows up as a failed check after 30 seconds.
  auto ended = std::async(std::launch::async, [&] { app.runtime.shutdown(); });
  const bool done = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // By now the verdict is stored in `done`. This late answer only releases a call that still
  // waits, as the future in `ended` blocks in its destructor until the shutdown returns.
  app.shell->answer_dialog(0);
  EXPECT_TRUE(done) << "the runtime's shutdown waited for the dialog's answer";
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "The program is ending: the dialog was left without an answer");
}

TEST(Dialog, CannotBeAwaitedOnTheMainThreadAndReportsABackendFailure) {
  plugins::TestApp app(plugin_list());
  std::optional<Result<Answer>> on_main;
  app.shell->on_main([&] { on_main = show_message(app.app(), MessageDialog{}); });
  EXPECT_FALSE(*on_main);
  app.shell->fail_next("show_message_dialog", "no display");
  auto failed = show_message(app.app(), MessageDialog{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Failed to show the dialog: no display");
}

TEST(Dialog, PageOperationsAnswerWhatTheUserChose) {
  auto context = plugins::test_context();
  plugins::grant(context, "dialog", {"ask", "confirm", "message"});
  plugins::TestApp app(plugin_list(), context);
  // An empty `chosen` stands for a box closed without a choice, which "confirm" answers with
  // false. "okLabel" replaces the first button only.
  struct Case {
    std::string op;
    Json args;
    std::vector<std::string> buttons;
    std::optional<std::size_t> chosen;
    Json reply;
  } cases[] = {
      {"message", {{"message", "m"}}, {"OK"}, 0, nullptr},
      {"ask", {{"message", "m"}}, {"Yes", "No"}, 0, true},
      {"ask", {{"message", "m"}, {"okLabel", "Go"}}, {"Go", "No"}, 1, false},
      {"confirm", {{"message", "m"}}, {"OK", "Cancel"}, std::nullopt, false},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    auto reply = app.shell->invoke("main", plugins::kAppOrigin, "plugin:dialog|" + c.op, c.args);
    // The list keeps the earlier boxes, so the case's own box is the last one.
    auto dialogs = app.shell->wait_dialogs(++shown);
    EXPECT_EQ(dialogs.back().buttons, c.buttons) << c.op;
    app.shell->answer_dialog(c.chosen);
    auto got = reply.get();
    EXPECT_TRUE(got.ok) << c.op;
    EXPECT_EQ(got.value, c.reply) << c.op;
  }
  EXPECT_FALSE(app.call("plugin:dialog|message", Json::object()).ok);
}

}  // namespace
}  // namespace halvane::webshell::dialog
