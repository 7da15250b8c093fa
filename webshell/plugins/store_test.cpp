/*
 * Drives the store plugin in a test application with a hand-moved clock, both through open_store
 * and through page calls. The fixture's `start` must run first in each test, since the application
 * does not exist before it and the file's path comes from it. Contents are checked by reading the
 * file back from disk, so memory and file are compared separately.
 */
#include "webshell/plugins/store.hpp"

#include <gtest/gtest.h>

#include "base/async/test_clock.hpp"
#include "base/fs.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::store {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order: the application goes first, while the clock, the
// io_context and the sandbox its stores may still use exist.
class StoreTest : public ::testing::Test {
 protected:
  // Gives auto-saves the test's clock and executor, so they move only when a test advances time.
  void start(Context context = plugins::test_context()) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(make_plugin(Options{&clock, io.get_executor()}));
    app.emplace(std::move(plugins), std::move(context));
  }
  std::filesystem::path file() const { return app->app().app_data_dir() / "settings.json"; }
  // Requires a readable, valid file; neither result is checked before it is used.
  Json on_disk() const { return *json::parse(*fs::read_file_no_follow(file())); }

  testing::Sandbox sandbox;
  asio::io_context io;
  async::TestClock clock{io};
  std::optional<plugins::TestApp> app;
};

TEST_F(StoreTest, OneSharedStorePerFileWrittenWholeOnSave) {
  start();
  auto first = open_store(app->app(), "settings.json");
  // An absolute path with a "." in it must normalize to the same store as the relative name.
  auto second = open_store(app->app(), app->app().app_data_dir() / "." / "settings.json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());

  (*first)->set("first_launch_done", true);
  (*second)->set("update_channel", "BETA");
  ASSERT_TRUE((*first)->save());
  EXPECT_EQ(on_disk(), (Json{{"first_launch_done", true}, {"update_channel", "BETA"}}));
  EXPECT_TRUE((*first)->remove("update_channel"));
  EXPECT_FALSE((*first)->remove("update_channel"));
  EXPECT_EQ((*second)->get("update_channel"), std::nullopt);
}

TEST_F(StoreTest, ADamagedFileReadsAsEmptyAndTheNextSaveReplacesIt) {
  // The folder must exist before the damaged file can be written, and the file must be there
  // before open_store, which reads it on first opening.
  std::filesystem::create_directories(std::filesystem::path(std::getenv("APPDATA")) / "com.example.plugins");
  start();
  ASSERT_TRUE(fs::write_file_atomic(file(), "{not json"));
  auto store = open_store(app->app(), "settings.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->length(), 0u);
  (*store)->set("vibrancy_enabled", false);
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(on_disk(), (Json{{"vibrancy_enabled", false}}));
}

TEST_F(StoreTest, AutoSavesAfterAQuietPeriodAndAtExit) {
  start();
  auto store = *open_store(app->app(), "settings.json");
  store->set("a", 1);
  // Lets the first auto-save begin its wait at time 0, so its 100 ms are counted from there.
  clock.settle();
  clock.advance(60ms);
  store->set("b", 2);
  // Time is now 120 ms. The first wait ended at 100 ms but was outdated by "b"; the second ends at
  // 60 + 100 = 160 ms.
  clock.advance(60ms);
  EXPECT_FALSE(std::filesystem::exists(file())) << "the second change started the wait again";
  clock.advance(40ms);
  EXPECT_EQ(on_disk(), (Json{{"a", 1}, {"b", 2}}));

  store->set("c", 3);
  // The clock is not advanced after "c", so only the save at exit can have written it.
  app->stop();
  EXPECT_EQ(on_disk()["c"], 3) << "every open store is saved at exit";
}

TEST_F(StoreTest, PageOperationsWorkOnStoresInsideTheDataFolderOnly) {
  auto context = plugins::test_context();
  plugins::grant(
      context, "store",
      {"load", "get_store", "set", "get", "has", "delete", "keys", "entries", "length", "save", "clear"});
  plugins::grant(context, "event", {"listen"});
  start(context);
  ASSERT_TRUE(app->call("plugin:event|listen", {{"event", "store://change"}}).ok);
  auto rid = app->call("plugin:store|load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid.ok);
  EXPECT_EQ(app->call("plugin:store|get_store", {{"path", "settings.json"}}).value, rid.value);
  EXPECT_EQ(app->call("plugin:store|get_store", {{"path", "other.json"}}).value, nullptr);

  // Null is a real value: the key then exists, and "get" tells it apart from the absent "x".
  EXPECT_TRUE(app->call("plugin:store|set", {{"rid", rid.value}, {"key", "k"}, {"value", nullptr}}).ok);
  EXPECT_EQ(app->call("plugin:store|get", {{"rid", rid.value}, {"key", "k"}}).value,
            Json::array({nullptr, true}));
  EXPECT_EQ(app->call("plugin:store|get", {{"rid", rid.value}, {"key", "x"}}).value,
            Json::array({nullptr, false}));
  EXPECT_EQ(app->call("plugin:store|entries", {{"rid", rid.value}}).value,
            Json::array({Json::array({"k", nullptr})}));
  EXPECT_FALSE(app->call("plugin:store|set", {{"rid", rid.value}, {"key", "k"}}).ok) << "a value is required";
  // No store has been given the id 99, so the call is rejected.
  EXPECT_FALSE(app->call("plugin:store|length", {{"rid", 99}}).ok);
  // The "set" above is the only successful change so far, so the first event must be about "k".
  auto change = app->shell->wait_page_events("main", 1).at(0);
  EXPECT_EQ(change.event, "store://change");
  EXPECT_EQ(change.payload["key"], "k");
  EXPECT_EQ(change.payload["exists"], true);

  // The last path starts inside the folder but climbs out: "a/../../escape.json" comes down to
  // "../escape.json".
  for (const char* outside : {"../escape.json", "/tmp/escape.json", "a/../../escape.json"}) {
    auto refused = app->call("plugin:store|load", {{"path", outside}});
    EXPECT_FALSE(refused.ok) << outside;
    EXPECT_NE(refused.value.get<std::string>().find("path not allowed"), std::string::npos) << outside;
  }
}

}  // namespace
}  // namespace halvane::webshell::store
