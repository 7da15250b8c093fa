/*
 * Tests the push listener at two levels. The PushListenerLoop tests drive the bare loop with
 * scripted sessions on a clock that the test moves by hand, so delays and log levels show without
 * real waiting. The PushListenerTest tests run the whole listener on the application's runtime
 * against a local push server: start() spawns it, server.act() makes the server do something, and
 * the test waits for the events that the listener emits. That wait comes before state, logs or
 * stored ids are compared, because the listener runs concurrently with the test body.
 */
#include "push/listener.hpp"

#include <gtest/gtest.h>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "testing/support/gui/push_test_app.hpp"
#include "push/registration.hpp"
#include "settings/settings_store.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/web_push_sender.hpp"

namespace halvane::gui::push {
namespace {

using webshell::Json;
using namespace std::chrono_literals;

// Whether any record's message holds `part`.
bool logged(const testing::LogCapture& logs, std::string_view part) {
  for (const auto& record : logs.records()) {
    if (record.message.find(part) != std::string::npos) return true;
  }
  return false;
}

// Nine waits are read. Sessions 1 to 7 fail and double the delay: 2, 4, 8, 16, 32, then 60 twice,
// as 64 is over the limit. Session 8 ends cleanly and gives 1, and the failure of session 9
// doubles that to 2.
TEST(PushListenerLoop, WaitsOneSecondAfterACleanEndAndDoublesUpTo60AfterFailures) {
  asio::io_context io;
  async::TestClock clock(io);
  int session = 0;
  int ended = 0;
  auto task = async::spawn(io.get_executor(),
                           push_listener_loop(ListenerLinks{
                               clock,
                               [&]() -> asio::awaitable<Status> {
                                 ++session;
                                 if (session == 8) co_return Status{};
                                 co_return fail("down");
                               },
                               [&] { ++ended; },
                           }),
                           "listener");
  // Runs the first session up to its wait; next_deadline() is dereferenced below and has a value
  // only once the loop is waiting.
  clock.settle();
  std::vector<long> waits;
  for (int i = 0; i < 9; ++i) {
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*clock.next_deadline() - clock.now()).count());
    clock.advance_to(*clock.next_deadline());
  }
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 1, 2}));
  // One session ran before the first wait and one after each of the nine advances, so the callback
  // ran ten times, after the clean end as well as after failures.
  EXPECT_EQ(ended, 10);
  task.abort();
  // Lets the aborted task wind up while the clock and the counters that its lambdas refer to still
  // exist.
  clock.settle();
}

// The script has two runs of failures, then a clean end, then a repeat of the last failure. The
// warnings are the first "offline", the change to "refused", and "refused" once more after the
// clean end, although its text is the same as before.
TEST(PushListenerLoop, SaysAFailureOnceAndAgainWhenItChangesOrAfterACleanEnd) {
  testing::LogCapture logs;
  asio::io_context io;
  async::TestClock clock(io);
  const std::vector<std::string> outcomes = {"offline", "offline", "offline", "refused", "refused", "",
                                             "refused", "refused"};
  std::size_t session = 0;
  auto task = async::spawn(io.get_executor(),
                           push_listener_loop(ListenerLinks{
                               clock,
                               [&]() -> asio::awaitable<Status> {
                                 // The index stops at the last outcome, so that a further session
                                 // would repeat it instead of making at() throw.
                                 const std::string& outcome = outcomes.at(std::min(session++, outcomes.size() - 1));
                                 if (outcome.empty()) co_return Status{};
                                 co_return fail(outcome);
                               },
                               [] {},
                           }),
                           "listener");
  clock.settle();
  while (session < outcomes.size()) clock.advance_to(*clock.next_deadline());
  task.abort();
  clock.settle();
  EXPECT_EQ(logs.messages(log::Level::Warn),
            (std::vector<std::string>{"[FCM] Connection error: offline", "[FCM] Connection error: refused",
                                      "[FCM] Connection error: refused"}));
  const auto debug = logs.messages(log::Level::Debug);
  // Three sessions failed with "offline": one warning and two repeats. "refused" came twice before
  // the clean end and twice after it, which leaves one repeat on each side.
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "[FCM] Connection error: offline"), 2);
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "[FCM] Connection error: refused"), 2);
}

// The program's listener against the stand-in push service.
class PushListenerTest : public ::testing::Test {
 protected:
  // The listener ends while the loop still carries its events.
  ~PushListenerTest() override {
    task.abort();
    // Resetting the application before the task has finished would take the runtime away from a
    // coroutine that still runs on it.
    EXPECT_TRUE(eventually([&] { return task.is_finished(); }));
    app.reset();
  }

  // `adjust` changes the settings before the application is built from them. `before` gets the
  // built application while no listener runs yet, so what it stores is there for the first login.
  void start(std::function<void(PushSettings&)> adjust = {}, std::function<void(PushTestApp&)> before = {}) {
    PushSettings settings = stand_in_settings(server);
    if (adjust) adjust(settings);
    app.emplace(settings);
    if (before) before(*app);
    task = async::spawn(app->runtime.executor(), run_push_listener(app->app()), "run_push_listener");
  }
  // Counts the "connected" events since the start, not the present state: 2 means that a second
  // session got through its login. More than `count` also satisfies it.
  bool connected_times(std::size_t count) {
    return app->wait_until([&](const auto& events) {
      return static_cast<std::size_t>(std::count(events.begin(), events.end(),
                                                 PushTestApp::Event{"fcm://status", Json{{"connected", true}}})) >= count;
    });
  }
  // The callers wait for a connection first, so the listener has already registered and the keys
  // loaded here are the ones it decrypts with.
  PushRegistration registration() { return app->runtime.block_on(load_or_register(app->app())).value(); }
  std::shared_ptr<webshell::store::Store> store() { return open_settings_store(app->app()).value(); }
  // A data message sealed for the program's registration.
  Json data(std::optional<std::string> id, std::string_view body) {
    auto keys = registration().keys;
    // Each call seals anew, so two messages with the same id and body are still sealed separately;
    // what makes them duplicates is the id.
    auto sealed = testing::seal_web_push(keys.public_key, keys.auth_secret, testing::padded_record(body, 3));
    // Another parameter stands ahead of the sealed key in "crypto-key", so the listener has to
    // find its key by name and not by position. The sealed bytes travel as hex digits because a
    // JSON string cannot hold arbitrary bytes.
    Json action = {{"action", "data"},
                   {"app_data", Json::array({Json::array({"crypto-key", "p256ecdsa=BAAA;" + sealed.crypto_key}),
                                             Json::array({"encryption", sealed.encryption})})},
                   {"raw_data", hex(sealed.raw_data)}};
    if (id) action["persistent_id"] = *id;
    return action;
  }
  static std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a plain char of 0x80 or more may be negative and would index outside the
    // digits. The byte 0xab gives "ab".
    for (unsigned char c : bytes) {
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return out;
  }
  std::vector<Json> messages() {
    std::vector<Json> out;
    for (const auto& event : app->events("fcm://message")) {
      out.push_back(event.payload);
    }
    return out;
  }

  // The order of these members matters: the server is built in the sandbox's root, and the
  // application, declared after the server, is gone before the server stops.
  testing::Sandbox outer;
  testing::PushServer server{outer.root()};
  std::optional<PushTestApp> app;
  async::TaskHandle task;
};

// The ids are stored before the listener starts, so they must already be in the first login. The
// field map is compared whole, so an additional or missing field fails the test as well as a wrong
// value.
TEST_F(PushListenerTest, LogsInWithTheDeviceAndTheReceivedIdsAndPublishesTokenAndStatus) {
  start({}, [](PushTestApp& app) {
    open_settings_store(app.app()).value()->set(kPersistentIdsKey, Json::array({"p1", "p2"}));
  });
  ASSERT_TRUE(connected_times(1));
  const auto device = registration();
  auto login = server.logins().at(0);
  // Sixteen hex digits for 64 bits and the terminator.
  char hex_id[17];
  std::snprintf(hex_id, sizeof hex_id, "%llx", static_cast<unsigned long long>(device.gcm.android_id));
  const std::string id = std::to_string(device.gcm.android_id);
  // Each field number maps to a list of its values, because a field can repeat, as 10 does here
  // with one entry for each id. Field 8 is a nested message and is compared apart, as "setting".
  EXPECT_EQ(login["fields"], (nlohmann::json{{"1", {"chrome-63.0.3234.0"}},
                                            {"2", {"mcs.android.com"}},
                                            {"3", {id}},
                                            {"4", {id}},
                                            {"5", {std::to_string(device.gcm.security_token)}},
                                            {"6", {"android-" + std::string(hex_id)}},
                                            {"10", {"p1", "p2"}},
                                            {"12", {0}},
                                            {"14", {1}},
                                            {"16", {2}},
                                            {"17", {1}}}));
  EXPECT_EQ(login["setting"], nlohmann::json::array({nlohmann::json::array({"new_vc", "1"})}));
  EXPECT_EQ(app->events("fcm://token").at(0).payload, Json(device.fcm_token));
  EXPECT_EQ(app->state->get_fcm_token(), device.fcm_token);
  EXPECT_TRUE(app->state->is_fcm_connected());
}

TEST_F(PushListenerTest, AnswersPingsAndReconnectsAfterACleanClose) {
  start();
  ASSERT_TRUE(connected_times(1));
  // With no stored ids the repeated field 10 is absent, not present and empty.
  EXPECT_FALSE(server.logins().at(0)["fields"].contains("10"));
  ASSERT_TRUE(server.act({{"action", "ping"}}));
  ASSERT_TRUE(eventually([&] { return server.mcs()["acks"] == 1; }));

  ASSERT_TRUE(server.act({{"action", "close"}}));
  ASSERT_TRUE(connected_times(2));
  EXPECT_EQ(server.logins().size(), 2u);
  // The token is published in each session, even though the registration is made only once.
  EXPECT_EQ(app->events("fcm://token").size(), 2u);
  auto statuses = app->events("fcm://status");
  ASSERT_GE(statuses.size(), 3u);
  // Index 0 is the first connect, 1 the end of that session and 2 the second connect.
  EXPECT_EQ(statuses[1].payload, (Json{{"connected", false}}));
  EXPECT_EQ(server.requests().size(), 4u + 2u);  // one registration, one check-in per session
}

TEST_F(PushListenerTest, DeliversMessagesAsNotificationsAndEvents) {
  start();
  ASSERT_TRUE(connected_times(1));
  struct Case {
    std::string body;
    std::optional<webshell::Notification> notification;
    std::optional<Json> event;  // none: no event
  };
  // An object's "data" member, when there is one, takes the place of the whole object: in the
  // second case the outer title "X" is lost and the default title is shown. A body that is empty
  // or not a string shows no notification but still makes an event. A title that is not a string
  // gives the default title, while the event keeps the 5. Json(nullptr) is an event whose payload
  // is null, unlike std::nullopt, which expects no event.
  const std::vector<Case> cases = {
      {R"({"title":"A","body":"B"})", webshell::Notification{"A", "B", ""}, Json{{"title", "A"}, {"body", "B"}}},
      {R"({"data":{"body":"B"},"title":"X"})", webshell::Notification{"Halvane VPN", "B", ""}, Json{{"body", "B"}}},
      {R"({"data":{"body":""}})", std::nullopt, Json{{"body", ""}}},
      {R"({"data":"text"})", std::nullopt, Json("text")},
      {R"({"data":null})", std::nullopt, Json(nullptr)},
      {R"([1,2])", std::nullopt, Json::array({1, 2})},
      {R"({"title":5,"body":"B"})", webshell::Notification{"Halvane VPN", "B", ""}, Json{{"title", 5}, {"body", "B"}}},
      {R"({"title":"A","body":{"x":1}})", std::nullopt, Json{{"title", "A"}, {"body", {{"x", 1}}}}},
      {"not json", std::nullopt, std::nullopt},
  };
  std::size_t events = 0;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(server.act(data("id-" + std::to_string(i), c.body)));
    // A message without an id follows, so that each case has ended before the next one.
    ASSERT_TRUE(server.act(data(std::nullopt, R"({"marker":true})")));
    // The marker always adds one event. After the first case the count is 2, so that case's event
    // is at index 0 and the marker at 1; in general the case's event is at events - 2.
    events += (c.event ? 1 : 0) + 1;
    ASSERT_TRUE(app->wait_for("fcm://message", events)) << c.body;
    auto all = messages();
    if (c.event) {
      EXPECT_EQ(all[events - 2], *c.event) << c.body;
    }
    // The notification is shown before the event is emitted, so once the marker's event has
    // arrived the list is complete for this case. The marker has no body and adds nothing to it.
    auto notifications = app->shell->notifications();
    if (c.notification) {
      ++shown;
      ASSERT_EQ(notifications.size(), shown) << c.body;
      EXPECT_EQ(notifications.back().title, c.notification->title);
      EXPECT_EQ(notifications.back().body, c.notification->body);
    } else {
      EXPECT_EQ(notifications.size(), shown) << c.body;
    }
  }
  // Each case's id is kept in order of arrival, even for the body that is not JSON; the markers
  // have no id and leave no trace.
  std::vector<std::string> expected_ids;
  for (std::size_t i = 0; i < cases.size(); ++i) expected_ids.push_back("id-" + std::to_string(i));
  EXPECT_EQ(load_persistent_ids(*store()), expected_ids);
}

// A message that cannot be decrypted must not come back at every login, so its id is recorded like
// that of a good one, and the session goes on.
TEST_F(PushListenerTest, APoisonMessageIsRecordedAndPassedOverAndDuplicatesAreSkipped) {
  testing::LogCapture logs;
  start();
  ASSERT_TRUE(connected_times(1));
  Json poison = data("poison", R"({"body":"never"})");
  std::string raw = poison["raw_data"];
  // Picks a digit that differs from the present one, so the text is still valid hex and the
  // failure comes from the decryption itself.
  raw.back() = raw.back() == '0' ? '1' : '0';
  poison["raw_data"] = raw;
  ASSERT_TRUE(server.act(poison));
  ASSERT_TRUE(server.act(data("good-1", R"({"n":1})")));
  ASSERT_TRUE(server.act(data("good-1", R"({"n":1})")));
  ASSERT_TRUE(server.act(data("good-2", R"({"n":2})")));
  ASSERT_TRUE(app->wait_for("fcm://message", 2));
  // Waited for apart from the events, since the test does not rely on the order in which an id is
  // stored and an event is seen.
  ASSERT_TRUE(eventually([&] { return load_persistent_ids(*store()).size() == 3; }));
  EXPECT_EQ(messages(), (std::vector<Json>{Json{{"n", 1}}, Json{{"n", 2}}}));
  EXPECT_EQ(load_persistent_ids(*store()), (std::vector<std::string>{"poison", "good-1", "good-2"}));
  // Still the first connection: neither the undecryptable message nor the duplicate ended the
  // session.
  EXPECT_EQ(server.mcs()["connections"], 1);
  EXPECT_TRUE(app->state->is_fcm_connected());
  EXPECT_TRUE(logged(logs, "[FCM] Failed to decrypt message Some(\"poison\")"));
  EXPECT_FALSE(logged(logs, "never"));
}

// The service's ids are short; a longer one would be kept, rewritten with the settings and sent
// back at every login.
TEST_F(PushListenerTest, AnOverLongIdIsRefusedAndNeitherKeptNorSentBack) {
  // The limit is inclusive: an id of exactly this length is accepted below, while the stored one,
  // a single character longer, is dropped.
  const std::string longest(kMaxPersistentIdLength, 'k');
  start({}, [](PushTestApp& app) {
    open_settings_store(app.app())
        .value()
        ->set(kPersistentIdsKey, Json::array({"p1", std::string(kMaxPersistentIdLength + 1, 'o')}));
  });
  ASSERT_TRUE(connected_times(1));
  EXPECT_EQ(server.logins().at(0)["fields"]["10"], nlohmann::json::array({"p1"}));

  // Half a MiB stays under kMaxFramePayload, so the frame itself is read and it is the id's length
  // that gets the message refused. Messages are handled in order, so the event of the next one
  // shows that this one was passed over.
  ASSERT_TRUE(server.act(data(std::string(512 * 1024, 'x'), R"({"n":1})")));
  ASSERT_TRUE(server.act(data(longest, R"({"n":2})")));
  ASSERT_TRUE(app->wait_for("fcm://message", 1));
  ASSERT_TRUE(eventually([&] { return load_persistent_ids(*store()).size() == 2; }));
  EXPECT_EQ(messages(), (std::vector<Json>{Json{{"n", 2}}}));
  EXPECT_EQ(load_persistent_ids(*store()), (std::vector<std::string>{"p1", longest}));
  EXPECT_EQ(server.mcs()["connections"], 1);
}

// A settings file that holds over-long ids is rewritten without them at the login, not only at
// the next message.
TEST_F(PushListenerTest, OverLongStoredIdsAreDroppedFromTheSettingsFileAtLogin) {
  const std::string bloated(64 * 1024, 'o');
  start({}, [&](PushTestApp& app) {
    auto store = open_settings_store(app.app()).value();
    store->set(kPersistentIdsKey, Json::array({"p1", bloated, "p2"}));
    // Puts the over-long id on disk first; without this the file check below could pass even if
    // the listener never rewrote the file.
    ASSERT_TRUE(store->save());
  });
  ASSERT_TRUE(connected_times(1));
  // Reads the setting itself and not through load_persistent_ids(), so that filtering done while
  // loading could not hide an entry that is still stored.
  EXPECT_EQ(store()->get(kPersistentIdsKey), (Json::array({"p1", "p2"})));
  const auto file = fs::read_file_no_follow(store()->path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find(bloated), std::string::npos) << "the healed list is on disk";
  EXPECT_NE(file->find("p2"), std::string::npos);
}

// Bytes that do not decode leave no way to find where the next frame starts, so the session ends
// and a new connection is made.
TEST_F(PushListenerTest, AnUndecodableFrameFailsTheSession) {
  start();
  ASSERT_TRUE(connected_times(1));
  ASSERT_TRUE(server.act({{"action", "garbage"}}));
  ASSERT_TRUE(app->wait_for("fcm://status", 2));
  EXPECT_EQ(app->events("fcm://status")[1].payload, (Json{{"connected", false}}));
  // The listener waits before its next session after a failure, which leaves time to see the flag
  // down.
  EXPECT_FALSE(app->state->is_fcm_connected());
  ASSERT_TRUE(connected_times(2));
}

TEST_F(PushListenerTest, ARejectedLoginIsNeverShownAsConnected) {
  testing::LogCapture logs;
  // Set before the start, so that the very first login is refused.
  server.fail({{"login_error", true}});
  start();
  ASSERT_TRUE(app->wait_for("fcm://status", 1));
  // The first status event is already the "not connected" one, so no "connected" was published
  // ahead of the login's answer.
  EXPECT_EQ(app->events("fcm://status")[0].payload, (Json{{"connected", false}}));
  EXPECT_FALSE(app->state->is_fcm_connected());
  EXPECT_TRUE(logged(logs, "[FCM] Connection error: FCM connection failed: the service refused the login: error 401 "
                                "authentication failed"));
}

TEST_F(PushListenerTest, ASilentConnectionIsPingedAndThenGivenUp) {
  // Short times, so that the test sees a ping and its missing answer within about a second.
  start([](PushSettings& settings) {
    settings.heartbeat_interval = 300ms;
    settings.heartbeat_timeout = 300ms;
  });
  ASSERT_TRUE(connected_times(1));
  // While the service answers, the program's own pings keep the connection.
  ASSERT_TRUE(eventually([&] { return server.mcs()["frames"].size() >= 2; }));
  EXPECT_TRUE(app->state->is_fcm_connected());
  ASSERT_TRUE(server.act({{"action", "silent"}}));
  ASSERT_TRUE(app->wait_for("fcm://status", 2));
  EXPECT_EQ(app->events("fcm://status")[1].payload, (Json{{"connected", false}}));
  // The answered pings went over this one connection, and the next is not opened until the delay
  // after the failure has passed.
  EXPECT_EQ(server.mcs()["connections"], 1);
}

}  // namespace
}  // namespace halvane::gui::push
