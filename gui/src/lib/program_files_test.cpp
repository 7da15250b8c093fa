// What the page reaches of the program's own files through the file-system and settings-store
// plugins, as the program registers them and with its permission tables.

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "config/context.hpp"
#include "lib/plugins.hpp"
#include "settings/settings_store.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/gui/headless_app.hpp"

namespace halvane::gui {
namespace {

using webshell::Json;

// Launches a headless application with the real fs and store plugins, so the test meets the
// restrictions that app_plugins gives them. The sandbox member exists before SetUp launches and is
// destroyed only after TearDown has stopped the application.
class ProgramFiles : public ::testing::Test, public HeadlessApp {
 protected:
  void SetUp() override {
    auto launched = launch(
        [](webshell::Builder& builder) {
          for (auto& plugin : app_plugins({"Halvane"})) {
            // The plugins not moved out here are destroyed with the temporary vector when the loop
            // ends.
            if (plugin->name() == "fs" || plugin->name() == "store") builder.plugin(std::move(plugin));
          }
        },
        {});
    ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
  }
  void TearDown() override { stop(); }

  testing::Sandbox sandbox;
};

TEST_F(ProgramFiles, ThePageReachesItsOwnStoresAndFilesButNotTheProgramsSecrets) {
  const auto data = app().app_data_dir();
  const auto config = app().app_config_dir();
  const auto cache = app().app_cache_dir();
  // The program's own store stays open for the whole test, so its resource id is a live one when
  // the refused calls below try it.
  auto settings = open_settings_store(app());
  ASSERT_TRUE(settings.has_value());
  (*settings)->set("wireguard_config_list", "PrivateKey = secret");
  // Saving puts settings.json on disk; without it the refused reads could fail merely because the
  // file is absent.
  ASSERT_TRUE((*settings)->save());
  // These files are really created for the same reason: a refusal must come from the rules and not
  // from a missing file.
  for (const auto& file : {data / "settings.json.bak", data / ".settings.json.0123456789abcdef.tmp",
                           config / "credentials.txt", config / "config.ovpn", cache / ".cookies"}) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(fs::write_file_atomic(file, R"({"secret":"yes"})"));
  }
  // This file lies in the same folder as settings.json, so reading it later shows that the refusal
  // goes by file and not by folder.
  ASSERT_TRUE(fs::write_file_atomic(data / "notes.txt", "the page's own"));
  ASSERT_TRUE(call("plugin:event|listen", {{"event", "store://change"}}).ok);

  auto data_file = [](const char* name) { return Json{{"path", name}, {"options", {{"baseDir", "AppData"}}}}; };
  // The settings file is asked for under several spellings: "./sub/../settings.json" resolves to
  // settings.json, and "Settings.JSON" differs from it only in case.
  struct Refused {
    const char* command;
    Json args;
  } refused[] = {
      {"plugin:store|load", {{"path", "settings.json"}}},
      {"plugin:store|load", {{"path", "./sub/../settings.json"}}},
      {"plugin:store|load", {{"path", "Settings.JSON"}}},
      {"plugin:store|load", {{"path", "settings.json.bak"}}},
      {"plugin:store|get_store", {{"path", "settings.json"}}},
      {"plugin:store|get", {{"rid", (*settings)->resource_id()}, {"key", "wireguard_config_list"}}},
      {"plugin:store|set", {{"rid", (*settings)->resource_id()}, {"key", "fcm_registration"}, {"value", 1}}},
      {"plugin:fs|read_text_file", data_file("settings.json")},
      {"plugin:fs|read_file", {{"path", (data / "settings.json").string()}}},
      {"plugin:fs|read_text_file", data_file("settings.json.bak")},
      {"plugin:fs|read_text_file", data_file(".settings.json.0123456789abcdef.tmp")},
      {"plugin:fs|read_text_file", {{"path", "credentials.txt"}, {"options", {{"baseDir", "AppConfig"}}}}},
      {"plugin:fs|read_text_file", {{"path", "config.ovpn"}, {"options", {{"baseDir", "AppConfig"}}}}},
      {"plugin:fs|read_text_file", {{"path", ".cookies"}, {"options", {{"baseDir", "AppCache"}}}}},
  };
  for (const auto& r : refused) {
    auto reply = call(r.command, r.args);
    // The message prints the reply, so a failure shows what the page was given.
    EXPECT_FALSE(reply.ok) << r.command << " " << r.args.dump() << " gave " << reply.value.dump();
  }

  (*settings)->set("fcm_persistent_ids", Json::array({"0:1"}));
  // The reply to load is the resource id that the set, get and save calls below pass as "rid".
  auto own = call("plugin:store|load", {{"path", "ui.json"}});
  ASSERT_TRUE(own.ok) << own.value.dump();
  EXPECT_TRUE(call("plugin:store|set", {{"rid", own.value}, {"key", "theme"}, {"value", "dark"}}).ok);
  // The reply is a pair: the value, then true for a key that was found.
  EXPECT_EQ(call("plugin:store|get", {{"rid", own.value}, {"key", "theme"}}).value, Json::array({"dark", true}));
  EXPECT_TRUE(call("plugin:store|save", {{"rid", own.value}}).ok);
  EXPECT_EQ(call("plugin:fs|read_text_file", data_file("notes.txt")).value, "the page's own");
  // Listing the folder is allowed even though it holds files whose contents are refused.
  auto listing = call("plugin:fs|read_dir", {{"path", data.string()}});
  EXPECT_TRUE(listing.ok) << listing.value.dump();

  // The program changed "fcm_persistent_ids" before the page set "theme", so had that change been
  // passed on, it would be the first event here.
  auto changes = shell->wait_page_events("main", 1);
  EXPECT_EQ(changes.at(0).payload["key"], "theme") << "the program's own change reached the page";
}

}  // namespace
}  // namespace halvane::gui
