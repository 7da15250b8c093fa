#include "push/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/json.hpp"
#include "encoding/base64.hpp"
#include "testing/support/gui/push_test_app.hpp"
#include "push/user_protection.hpp"
#include "push/web_push_crypto.hpp"
#include "settings/settings_store.hpp"
#include "testing/support/log_capture.hpp"

namespace halvane::gui::push {
namespace {

using webshell::Json;

class PushRegistrationTest : public ::testing::Test {
 protected:
  // Drives the coroutine to its end on the calling thread, so the tests can treat a load as a
  // plain call.
  Result<PushRegistration> load(PushTestApp& app) { return app.runtime.block_on(load_or_register(app.app())); }
  std::shared_ptr<webshell::store::Store> store(PushTestApp& app) { return open_settings_store(app.app()).value(); }
  // The count runs on over the life of the server, so a test with several loads has to compare it
  // with an earlier reading.
  std::size_t request_count() { return server.requests().size(); }

  testing::Sandbox outer;
  // `outer` has to stay declared before the server, which is given its root: members are built in
  // declaration order and destroyed in reverse.
  testing::PushServer server{outer.root()};
};

TEST_F(PushRegistrationTest, RegistersOnceStoresTheProtectedRecordAndReadsItBack) {
  PushTestApp app(stand_in_settings(server));
  auto first = load(app);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();

  auto requests = server.requests();
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request["path"]);
  // The order matters, as check-in yields the credentials that the second request presents in its
  // Authorization header, checked below.
  EXPECT_EQ(paths, (std::vector<std::string>{"/checkin", "/c2dm/register3", "/v1/projects/halvane/installations",
                                              "/v1/projects/halvane/registrations"}));
  PushSettings defaults;
  EXPECT_EQ(requests[1]["body"]["X-subtype"], defaults.firebase_app_id);
  EXPECT_EQ(requests[1]["body"]["sender"], defaults.default_sender_key);
  EXPECT_EQ(requests[1]["headers"]["Authorization"],
            "AidLogin " + std::to_string(first->gcm.android_id) + ":" + std::to_string(first->gcm.security_token));
  EXPECT_EQ(requests[2]["headers"]["x-goog-api-key"], defaults.firebase_api_key);
  EXPECT_EQ(requests[2]["body"]["appId"], defaults.firebase_app_id);
  EXPECT_EQ(requests[3]["body"]["web"]["p256dh"], encode_base64url(first->keys.public_key));
  EXPECT_EQ(requests[3]["body"]["web"]["auth"], encode_base64url(first->keys.auth_secret));
  // An uncompressed P-256 point is the byte 0x04 and two coordinates of 32 bytes: 1 + 32 + 32 =
  // 65.
  EXPECT_EQ(first->keys.public_key.size(), 65u);
  EXPECT_EQ(first->keys.auth_secret.size(), 16u);
  EXPECT_TRUE(first->fcm_token.starts_with("fcm-token-"));

  // The store holds the record text sealed for this user, as a base64 string.
  auto stored = store(app)->get(kRegistrationKey).value();
  ASSERT_TRUE(stored.is_string());
  auto opened = unprotect_for_user(decode_base64(stored.get<std::string>()).value());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, registration_record_text(*first));
  EXPECT_EQ(stored.get<std::string>().find(first->fcm_token), std::string::npos);

  auto second = load(app);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  // Still the four requests of the first load: the second one read the store.
  EXPECT_EQ(request_count(), 4u);
}

TEST_F(PushRegistrationTest, AnUnreadableStoredValueLeadsToANewRegistration) {
  PushTestApp app(stand_in_settings(server));
  const auto original = load(app).value();
  const Json clear = json::parse(registration_record_text(original)).value();
  // Changes a fresh copy of the good record, so each case has exactly one defect and a refusal can
  // be put down to it.
  auto with = [&](const std::function<void(Json&)>& change) {
    Json record = clear;
    change(record);
    return record;
  };
  // A protected value sealed for another user account of the machine.
  std::ofstream(app.box.winsim_dir() / "system.json") << R"({"user_name": "someone-else"})";
  Json foreign = protected_registration(original).value();
  // The other user name must hold only while the value is sealed. With the file gone, the loads
  // below run as the usual user, who cannot open it.
  std::filesystem::remove(app.box.winsim_dir() / "system.json");

  // The first four are records in the clear and fail in the record reader; the sealed value fails
  // to open, "%%%" fails to decode, and 7 is neither string nor object. A secret of 16 bytes in
  // standard base64 ends in "==", which the unpadded form does not allow.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"android_id as a number", with([](Json& r) { r["gcm"]["android_id"] = 5; })},
      {"no auth_secret", with([](Json& r) { r["keys"].erase("auth_secret"); })},
      {"standard base64 with padding", with([&](Json& r) { r["keys"]["auth_secret"] = encode_base64(original.keys.auth_secret); })},
      {"security_token out of range", with([](Json& r) { r["gcm"]["security_token"] = "18446744073709551616"; })},
      {"sealed for another user", foreign},
      {"not base64", Json("%%%")},
      {"a number", Json(7)},
  };
  for (const auto& [name, value] : cases) {
    store(app)->set(kRegistrationKey, value);
    // Each bad value has to cost one whole registration, four requests more than this reading; a
    // different token and a readable stored value then show that the bad one was replaced.
    const auto before = request_count();
    auto registration = load(app);
    ASSERT_TRUE(registration.has_value()) << name;
    EXPECT_EQ(request_count(), before + 4) << name;
    EXPECT_NE(registration->fcm_token, original.fcm_token) << name;
    auto stored = store(app)->get(kRegistrationKey).value();
    EXPECT_EQ(read_stored_registration(stored), *registration) << name;
  }
}

TEST_F(PushRegistrationTest, AClearRecordIsReadAndItsExtraMembersAreIgnored) {
  PushTestApp app(stand_in_settings(server));
  // The negative id and the largest unsigned 64-bit token pass only if the first is read as signed
  // and the second as unsigned.
  PushRegistration registration{"token-1", {-42, 18446744073709551615ull}, generate_push_keys().value()};
  Json record = json::parse(registration_record_text(registration)).value();
  record["extra"] = "kept";
  store(app)->set(kRegistrationKey, record);
  EXPECT_EQ(load(app).value(), registration);
  EXPECT_EQ(request_count(), 0u);
  // Reading writes nothing back: the record stays in the clear with its extra member, because
  // load_or_register stores only what it has newly registered.
  EXPECT_EQ(store(app)->get(kRegistrationKey).value()["extra"], "kept");
}

TEST(PushRegistrationRecord, WritesTheExactRecordAndReadsEdgeValuesBack) {
  // The private scalar has 31 bytes here, as one whose leading zero byte was left out; it must
  // come back without being padded to 32.
  PushKeys keys{std::string(1, '\x04') + std::string(64, '\x11'), std::string(31, '\x22'), std::string(16, '\x33')};
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 alone does
  // not fit a signed literal.
  PushRegistration registration{"tok", {-9223372036854775807LL - 1, 18446744073709551615ull}, keys};
  const std::string text = registration_record_text(registration);
  EXPECT_EQ(text, "{\"fcm_token\":\"tok\",\"gcm\":{\"android_id\":\"-9223372036854775808\",\"security_token\":"
                  "\"18446744073709551615\"},\"keys\":{\"auth_secret\":\"" + encode_base64url(keys.auth_secret) +
                      "\",\"private_key\":\"" + encode_base64url(keys.private_key) + "\",\"public_key\":\"" +
                      encode_base64url(keys.public_key) + "\"}}");
  // Unpadded base64 takes one character for each 6 bits begun: 31 bytes are 248 bits and give 42
  // characters, 65 bytes are 520 bits and give 87.
  EXPECT_EQ(encode_base64url(keys.private_key).size(), 42u);
  EXPECT_EQ(encode_base64url(keys.public_key).size(), 87u);
  EXPECT_EQ(read_registration_record(json::parse(text).value()), registration);
}

TEST_F(PushRegistrationTest, AFailedRegistrationNamesItsCauseAndChangesNothing) {
  PushTestApp app(stand_in_settings(server));
  // This value holds no registration, so each load has to register. It also serves as a mark: an
  // attempt that wrote to the store before failing would have replaced it.
  store(app)->set(kRegistrationKey, Json("unreadable"));
  for (const char* step : {"checkin", "register", "install", "registration"}) {
    nlohmann::json switches;
    for (const char* other : {"checkin", "register", "install", "registration"}) switches[other] = other == step;
    server.fail(switches);
    auto registration = load(app);
    ASSERT_FALSE(registration.has_value()) << step;
    EXPECT_TRUE(registration.error().to_string().starts_with("FCM registration failed: ")) << registration.error().to_string();
    EXPECT_EQ(store(app)->get(kRegistrationKey), Json("unreadable")) << step;
  }
}

TEST_F(PushRegistrationTest, TheNoticeOfANewRegistrationIsSaidOnceUntilOneSucceeds) {
  testing::LogCapture logs;
  const std::string notice = "[FCM] No persisted registration found, registering new device...";
  PushTestApp app(stand_in_settings(server));
  server.fail({{"checkin", true}});
  ASSERT_FALSE(load(app).has_value());
  ASSERT_FALSE(load(app).has_value());
  server.fail({{"checkin", false}});
  ASSERT_TRUE(load(app).has_value());
  // Without this the next load would find the registration just stored and never come to the
  // notice.
  store(app)->set(kRegistrationKey, Json("unreadable"));
  ASSERT_TRUE(load(app).has_value());
  // Said by the first attempt and by the first after a success; the two retries in between repeat it.
  EXPECT_EQ(std::ranges::count(logs.messages(log::Level::Info), notice), 2);
  EXPECT_EQ(std::ranges::count(logs.messages(log::Level::Debug), notice), 2);
}

TEST_F(PushRegistrationTest, WithoutAStoreTheRegistrationOfThisRunServes) {
  PushTestApp app(stand_in_settings(server), nullptr, false);
  auto first = load(app);
  ASSERT_TRUE(first.has_value());
  // With no store to read, this load is answered from the copy that the first one left in the
  // PushContext.
  EXPECT_EQ(load(app).value(), *first);
  EXPECT_EQ(request_count(), 4u);
}

TEST_F(PushRegistrationTest, PersistentIdsKeepTheNewest500WithoutRepeats) {
  PushTestApp app(stand_in_settings(server));
  int delivered = 0;
  // The ids run from id-0 to id-500, one more than the list keeps, so the last call pushes out
  // id-0 and the list starts at id-1.
  for (int i = 0; i < 501; ++i) record_persistent_id(app.app(), "id-" + std::to_string(i), [&] { ++delivered; });
  // A repeat of the newest id: it is not delivered, so the count stays at 501, and it is not added
  // a second time.
  record_persistent_id(app.app(), "id-500", [&] { ++delivered; });
  EXPECT_EQ(delivered, 501);
  auto ids = load_persistent_ids(*store(app));
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.front(), "id-1");
  EXPECT_EQ(ids.back(), "id-500");

  store(app)->set(kPersistentIdsKey, Json::array({"a", 1}));
  EXPECT_TRUE(load_persistent_ids(*store(app)).empty());
}

}  // namespace
}  // namespace halvane::gui::push
