/*
 * Calls the desktop commands by name on a headless shell and checks both the reply and the effect:
 * the saved settings, the address handed to the opener, the notification and the dialog's buttons.
 * The fixture gives each test its own sandbox folder and app, with a small script as the opener.
 * Dialog calls need a fixed order, because the command replies after the box has been answered.
 */
#include "commands/desktop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/fs.hpp"
#include "testing/support/gui/command_test_app.hpp"
#include "webshell/plugins/dialog.hpp"
#include "webshell/plugins/notification.hpp"
#include "webshell/plugins/opener.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui {
namespace {

using webshell::Json;

// The sandbox is declared before the app, so it is destroyed after it and the files remain while
// the app shuts down. The app is optional because its plugin list is put together in the
// constructor's body.
class DesktopCommands : public ::testing::Test {
 protected:
  DesktopCommands() {
    auto opener = sandbox.root() / "opener";
    // The script writes its first argument to a file named after itself, here "opener.url". printf
    // '%s' adds no line break, so the address can be compared exactly.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::vector<std::unique_ptr<webshell::Plugin>> plugins;
    plugins.push_back(webshell::dialog::make_plugin());
    plugins.push_back(webshell::notification::make_plugin());
    plugins.push_back(webshell::store::make_plugin());
    plugins.push_back(webshell::opener::make_plugin({opener.string()}));
    app.emplace(std::move(plugins));
  }
  // Empty as long as the opener has not run.
  std::string opened() const { return fs::read_file_no_follow(sandbox.root() / "opener.url").value_or(""); }

  testing::Sandbox sandbox;
  std::optional<CommandApp> app;
};

TEST_F(DesktopCommands, VibrancyRoundTripsThroughTheSettingsFile) {
  EXPECT_EQ(app->call("get_vibrancy_mode").value, Json(true)) << "absent counts as on";
  auto set = app->call("set_vibrancy_mode", {{"enabled", false}});
  ASSERT_TRUE(set.ok) << set.value;
  // Comparing the dumped text also fixes the order of the keys, "success" before "message".
  EXPECT_EQ(set.value.dump(), R"j({"success":true,"message":"Vibrancy effects disabled (restart to apply)"})j");
  EXPECT_EQ(app->call("get_vibrancy_mode").value, Json(false));
  // Reads the file itself instead of asking the store, to show that the value has reached the
  // disk.
  auto file = fs::read_file_no_follow(app->app().app_data_dir() / "settings.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(Json::parse(*file)["vibrancy_enabled"], Json(false)) << "saved at once";

  EXPECT_EQ(app->call("set_vibrancy_mode", {{"enabled", true}}).value["message"],
            "Vibrancy effects enabled (restart to apply)");
  (*webshell::store::open_store(app->app(), "settings.json"))->set("vibrancy_enabled", "no");
  EXPECT_EQ(app->call("get_vibrancy_mode").value, Json(true)) << "a value of another type counts as on";
  EXPECT_FALSE(app->call("set_vibrancy_mode", {{"enabled", "yes"}}).ok);
}

TEST_F(DesktopCommands, HashIsTheSha256OfTheRunningExecutable) {
  std::string expected;
  // The process identifier is spelled out because /proc/self would name the sha256sum process
  // instead of this test.
  const std::string command = "sha256sum /proc/" + std::to_string(::getpid()) + "/exe";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // 64 hexadecimal digits and a closing zero. A short read leaves `expected` empty, and the size
    // check below then stops the test.
    char digits[65] = {};
    if (std::fread(digits, 1, 64, pipe) == 64) expected = digits;
    ::pclose(pipe);
  }
  ASSERT_EQ(expected.size(), 64u);
  auto hashed = app->call("get_asar_hash");
  ASSERT_TRUE(hashed.ok) << hashed.value;
  EXPECT_EQ(hashed.value, Json(expected));
  // Asking a second time must give the same answer.
  EXPECT_EQ(app->call("get_asar_hash").value, hashed.value);
}

TEST_F(DesktopCommands, OpensOnlyTheOpenerScopesSchemes) {
  EXPECT_TRUE(app->call("open_external", {{"url", "https://halvane.app/help?a=1&b=2"}}).ok);
  EXPECT_EQ(opened(), "https://halvane.app/help?a=1&b=2");
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"}) {
    auto refused = app->call("open_external", {{"url", url}});
    EXPECT_FALSE(refused.ok) << url;
    EXPECT_EQ(refused.value, Json(std::string("Failed to open URL: Not allowed to open url ") + url));
  }
  // The file still holds the first address, so none of the refused ones reached the opener.
  EXPECT_EQ(opened(), "https://halvane.app/help?a=1&b=2");
}

TEST_F(DesktopCommands, NotificationsShowWithoutAMissingIcon) {
  EXPECT_TRUE(app->call("show_notification", {{"title", "Connected"}, {"body", "to Zurich"}}).ok);
  auto shown = app->shell->notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Connected");
  EXPECT_EQ(shown[0].body, "to Zurich");
  EXPECT_EQ(shown[0].icon, "") << "the test's folder has no icons/128x128.png";

  // The failure applies to the next notification, so the successful one above is not affected.
  app->shell->fail_next("show_notification", "no notification daemon");
  EXPECT_EQ(app->call("show_notification", {{"title", "t"}, {"body", "b"}}).value,
            Json("Failed to show notification: no notification daemon"));

  // From here on the function is called directly, with a folder lacking the icon, then having it,
  // then with no folder at all.
  auto resources = sandbox.root() / "resources";
  EXPECT_EQ(notification_icon(resources), "");
  std::filesystem::create_directories(resources / "icons");
  // The content is no real image; the function checks that a regular file exists, not what is in
  // it.
  std::ofstream(resources / "icons" / "128x128.png") << "png";
  EXPECT_EQ(notification_icon(resources), (resources / "icons" / "128x128.png").string());
  EXPECT_EQ(notification_icon(fail("no resource folder")), "");
}

TEST_F(DesktopCommands, DialogLabelsItsButtonsWithThePagesTextsAndAnswersOkAsTrue) {
  // The possible answers: the index of the pressed button, or no value for a box closed without a
  // choice.
  constexpr std::optional<std::size_t> kOk = 0, kCancel = 1, kClosed = std::nullopt;
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> labels;
    std::optional<std::size_t> answer;
    bool reply;
  } cases[] = {
      {{}, {"OK"}, kOk, true},
      {{}, {"OK"}, kClosed, false},
      {{"Got it"}, {"Got it"}, kOk, false},
      {{"Got it"}, {"Got it"}, kClosed, false},
      {{"Stay", "Disconnect"}, {"Disconnect", "Stay"}, kOk, true},
      {{"Stay", "Disconnect"}, {"Disconnect", "Stay"}, kCancel, false},
      {{"Stay", "Disconnect"}, {"Disconnect", "Stay"}, kClosed, false},
      {{"Cancel", "Later", "Update"}, {"Update", "Cancel"}, kOk, true},
      {{"Cancel", "Later", "Update"}, {"Update", "Cancel"}, kCancel, false},
      {{"Cancel", "Later", "Update"}, {"Update", "Cancel"}, kClosed, false},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    // invoke returns at once, whereas call would wait for a reply that cannot come before the box
    // is answered below.
    auto reply = app->invoke("show_dialog", {{"title", "Title"}, {"message", "Message"}, {"buttons", c.texts}});
    // The count covers the dialogs of earlier rounds too, so it rises by one per case and the last
    // entry is the current box.
    auto dialogs = app->shell->wait_dialogs(++shown);
    const auto& dialog = dialogs.back();
    EXPECT_EQ(dialog.title, "Title");
    EXPECT_EQ(dialog.message, "Message");
    EXPECT_EQ(dialog.buttons, c.labels) << c.texts.size() << " texts";
    EXPECT_FALSE(dialog.parent) << "not attached to a window";
    ASSERT_TRUE(app->shell->answer_dialog(c.answer));
    auto answered = reply.get();
    ASSERT_TRUE(answered.ok) << answered.value;
    // In the failure text, 9 marks a closed box, as no button has that index.
    EXPECT_EQ(answered.value, Json(c.reply)) << c.texts.size() << " texts, answer " << c.answer.value_or(9);
  }
  // Here call can be used, because the missing argument is refused before a box opens.
  EXPECT_FALSE(app->call("show_dialog", {{"title", "t"}, {"message", "m"}}).ok) << "buttons are required";
}

}  // namespace
}  // namespace halvane::gui
