/*
 * Checks argument reading, command dispatch and the initial application state. The Args tests work
 * on plain values, while the Dispatcher tests send calls through an application built on the
 * headless backend, with its loop on a second thread. The AppState tests need no application.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "state/app_state.hpp"
#include "webshell/headless/headless.hpp"

namespace halvane::gui {
namespace {

// The origin the tests use for the program's own page. Calls made with it pass the access check
// that refuses other origins.
constexpr const char* kOrigin = "halvane-app://localhost";

// The key is asked for in camel case, and "server_ip" is found as well. A null counts as absent,
// and keys nobody asked for are ignored.
TEST(Args, OptionalTakesCamelCaseThenSnakeCaseAndNullAsAbsent) {
  struct Case {
    Json body;
    std::optional<std::string> value;
  } cases[] = {
      {Json{{"serverIp", "1.2.3.4"}}, "1.2.3.4"},
      {Json{{"server_ip", "5.6.7.8"}}, "5.6.7.8"},
      {Json::object(), std::nullopt},
      {Json{{"serverIp", nullptr}}, std::nullopt},
      {Json{{"serverIp", "a"}, {"unused", 1}}, "a"},
  };
  for (const auto& c : cases) {
    // Kept in a variable so that the body outlives the Args object built from it.
    webshell::InvokeBody body = c.body;
    auto value = Args("set_current_server", body).optional<std::string>("serverIp");
    ASSERT_TRUE(value.has_value()) << c.body.dump();
    EXPECT_EQ(*value, c.value) << c.body.dump();
  }
}

// Compares whole messages, since pages receive this text. Each case is read as a bool: the first
// fails because the key is missing, before its type matters, the next two have the wrong type, and
// the last has no keys at all.
TEST(Args, ErrorsNameTheKeyTheCommandAndTheCause) {
  struct Case {
    webshell::InvokeBody body;
    const char* command;
    const char* key;
    const char* error;
  } cases[] = {
      {Json::object(), "set_settings", "key", "invalid args `key` for command `set_settings`: command set_settings missing required key key"},
      {Json{{"enabled", "yes"}}, "set_tray_mode", "enabled",
       "invalid args `enabled` for command `set_tray_mode`: invalid type: string \"yes\", expected a boolean"},
      {Json{{"enabled", nullptr}}, "set_tray_mode", "enabled",
       "invalid args `enabled` for command `set_tray_mode`: invalid type: null, expected a boolean"},
      {webshell::BytesBody{"x"}, "set_tray_mode", "enabled",
       "invalid args `enabled` for command `set_tray_mode`: command set_tray_mode expected a value for key enabled but "
       "the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto value = Args(c.command, c.body).required<bool>(c.key);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().to_string(), c.error);
  }
  // The null that was refused as a bool above is accepted when the wanted type is Json.
  webshell::InvokeBody null_value = Json{{"key", "k"}, {"value", nullptr}};
  EXPECT_EQ(Args("set_settings", null_value).required<Json>("value").value(), Json()) << "a present null is a value";
  // The keys are in snake case and are asked for in camel case below, so required has the same
  // fallback as optional.
  webshell::InvokeBody lists = Json{{"allow_lan", true}, {"extra_api_domains", Json::array()}};
  EXPECT_EQ(Args("kill_switch_enable", lists).required<bool>("allowLan").value(), true);
  EXPECT_TRUE(Args("kill_switch_enable", lists).required<std::vector<std::string>>("extraApiDomains")->empty());
}

// Runs an application for each test. The loop has its own thread, so the test thread can wait for
// replies without stopping the loop that produces them.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    // The plain pointer is taken before ownership moves to the builder. It is the test's only way
    // to reach the backend afterwards.
    shell = backend.get();
    webshell::Builder builder(std::move(backend), runtime);
    builder.manage(std::make_shared<AppState>());
    builder.invoke_handler(dispatch_command);
    auto app = builder.build(build_context(nullptr));
    ASSERT_TRUE(app.has_value());
    handle.emplace(app->handle());
    // The application moves into the thread's closure, and the test keeps just the handle taken
    // above.
    loop = std::thread([app = std::move(*app)]() mutable { (void)app.run({}); });
    // Without this wait a test could send a call before the loop is ready for it.
    shell->wait_ready();
  }
  void TearDown() override {
    // The exit request has to come before the join, because the loop thread ends only when run
    // returns.
    handle->exit(0);
    loop.join();
  }
  webshell::HeadlessBackend::Reply call(std::string cmd, Json payload = Json::object()) {
    // Blocks until the reply arrives, so it suits only commands that answer.
    return shell->invoke("main", kOrigin, std::move(cmd), std::move(payload)).get();
  }

  // Declared first and therefore destroyed last, after the handle that belongs to the application
  // using it.
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  std::thread loop;
};

// Covers a wrong case, a trailing space, an unknown word and a real name with letters added, so
// neither loose nor prefix matching would pass.
TEST_F(Dispatcher, UnknownAndNotYetBuiltNamesAreNotFound) {
  for (const char* name : {"Close_app", "close_app ", "nope", "fcm_statuses"}) {
    auto reply = call(name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json(std::string("Command ") + name + " not found"));
  }
  EXPECT_EQ(command_names().size(), 58u);
}

// Closing hides and minimizes the window but leaves the program running, which is why the later
// calls still get replies.
TEST_F(Dispatcher, WindowCommandsActOnTheMainWindow) {
  auto closed = call("close_app");
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.value, Json());
  auto main = shell->window("main");
  EXPECT_TRUE(main->minimized);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->skip_taskbar);

  shell->fail_next("minimize", "cannot minimize");
  auto minimized = call("minimize_window");
  EXPECT_FALSE(minimized.ok);
  EXPECT_EQ(minimized.value, Json("cannot minimize"));
  EXPECT_TRUE(call("start_dragging").ok);
}

TEST_F(Dispatcher, AsyncCommandsReplyFromTheirTask) {
  auto reply = call("get_app_data_dir", Json{{"ignored", true}});
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.get<std::string>().ends_with("com.halvane.app"));
}

// The window still being visible shows that the command did not run, not merely that its reply was
// an error.
TEST_F(Dispatcher, CommandsFromOtherPagesAreRefused) {
  auto reply = shell->invoke("main", "https://evil.example", "close_app", Json::object()).get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("Command close_app not allowed by ACL"));
  EXPECT_TRUE(shell->window("main")->visible);
}

// Text without a translation comes back unchanged, and the client slot can be locked at once and
// is empty.
TEST(AppStateTest, StartsWithItsInitialValues) {
  AppState state;
  EXPECT_EQ(state.app_title(), "VPN");
  EXPECT_EQ(state.language_code(), "en_US");
  EXPECT_EQ(state.connection_state(), ConnectionState::Disconnected);
  EXPECT_EQ(state.active_protocol(), VpnProtocol::None);
  EXPECT_EQ(state.translate("Exit"), "Exit");
  state.set_translations({{"Exit", "Beenden"}});
  EXPECT_EQ(state.translate("Exit"), "Beenden");
  EXPECT_FALSE(state.client_slot.try_lock().value()->has_value());
}

// Both notifications come before the wait. If they were lost, block_on would hang rather than
// report a failed check.
TEST(AppStateTest, AWakeUpWhileNobodyWaitsIsKeptOnce) {
  async::Runtime runtime(async::RuntimeOptions{1, 1});
  AppState state;
  state.fcm_reconnect.notify_one();
  state.fcm_reconnect.notify_one();
  runtime.block_on(state.fcm_reconnect.wait());
  SUCCEED();
}

}  // namespace
}  // namespace halvane::gui
