/*
 * Runs the push commands against a local push server and, in two of the tests, a live listener.
 * Those tests wait for the first connection, call the re-registration and then compare the stored
 * registration, the events and the server's own log. Together they show that success replaces
 * everything and that failure changes nothing.
 */
#include "commands/push.hpp"

#include <gtest/gtest.h>

#include "base/async/task.hpp"
#include "push/listener.hpp"
#include "testing/support/gui/push_test_app.hpp"
#include "push/registration.hpp"
#include "settings/settings_store.hpp"

namespace halvane::gui {
namespace {

using webshell::Json;

class PushCommands : public ::testing::Test {
 protected:
  // The listener works on the app and the server, so it has to be finished before the members are
  // destroyed.
  ~PushCommands() override {
    listener.abort();
    EXPECT_TRUE(push::eventually([&] { return listener.is_finished(); }));
  }
  void start_listener() {
    listener = async::spawn(app.runtime.executor(), push::run_push_listener(app.app()), "run_push_listener");
  }
  // Waits for at least `count` connected events, since a reconnect adds to the log and does not
  // replace the earlier one.
  bool connected_times(std::size_t count) {
    return app.wait_until([&](const auto& events) {
      return static_cast<std::size_t>(std::count(events.begin(), events.end(),
                                                 push::PushTestApp::Event{"fcm://status", Json{{"connected", true}}})) >=
             count;
    });
  }
  std::shared_ptr<webshell::store::Store> store() { return open_settings_store(app.app()).value(); }
  push::PushRegistration stored() {
    return push::read_stored_registration(store()->get(push::kRegistrationKey).value()).value();
  }

  // Declaration order matters: the server lives in the sandbox's folder and the app's settings are
  // built from the server.
  testing::Sandbox outer;
  testing::PushServer server{outer.root()};
  push::PushTestApp app{push::stand_in_settings(server)};
  async::TaskHandle listener;
};

// No listener runs here, so nothing has set a token yet.
TEST_F(PushCommands, StatusAndTokenBeforeTheListenerHasRegistered) {
  auto status = app.call("fcm_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value.dump(), R"({"connected":false,"token":null})");
  EXPECT_EQ(app.call("fcm_get_token").value, Json(nullptr));
}

TEST_F(PushCommands, ReRegisterReplacesTheRegistrationAndTheListenerReconnectsWithIt) {
  start_listener();
  ASSERT_TRUE(connected_times(1));
  const auto first = stored();
  // Plants an id under the old registration, so that its removal can be seen below.
  push::record_persistent_id(app.app(), "old-id", [] {});

  auto reply = app.call("fcm_re_register");
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string token = reply.value.get<std::string>();
  EXPECT_NE(token, first.fcm_token);
  auto tokens = app.events("fcm://token");
  // The first token event came from the listener's own registration, the second from the command.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].payload, Json(token));
  EXPECT_EQ(stored().fcm_token, token);
  EXPECT_FALSE(store()->get(push::kPersistentIdsKey).has_value());

  // The listener drops its connection and logs in again with the new registration, without
  // registering once more.
  ASSERT_TRUE(connected_times(2));
  // Exactly two logins: one for each registration.
  EXPECT_EQ(server.logins().size(), 2u);
  EXPECT_EQ(app.events("fcm://token").back().payload, Json(token));
  EXPECT_EQ(server.logins()[1]["fields"]["3"][0], std::to_string(stored().gcm.android_id));
  EXPECT_EQ(app.call("fcm_status").value, (Json{{"connected", true}, {"token", token}}));
  EXPECT_EQ(app.call("fcm_get_token").value, Json(token));
}

TEST_F(PushCommands, AFailedReRegisterKeepsEverything) {
  start_listener();
  ASSERT_TRUE(connected_times(1));
  const auto first = stored();
  push::record_persistent_id(app.app(), "old-id", [] {});
  // Set only after the first connection, because the listener needs a working registration to get
  // that far.
  server.fail({{"registration", true}});

  auto reply = app.call("fcm_re_register");
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.get<std::string>().starts_with("FCM registration failed: ")) << reply.value;
  EXPECT_EQ(stored(), first);
  EXPECT_EQ(store()->get(push::kPersistentIdsKey), Json::array({"old-id"}));
  EXPECT_EQ(app.call("fcm_get_token").value, Json(first.fcm_token));
  EXPECT_EQ(app.events("fcm://token").size(), 1u);
  // Still the first connection: a failed attempt must not wake the listener.
  EXPECT_EQ(server.mcs()["connections"], 1);
  EXPECT_TRUE(app.state->is_fcm_connected());
}

}  // namespace
}  // namespace halvane::gui
