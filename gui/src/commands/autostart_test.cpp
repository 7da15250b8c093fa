/*
 * Tests the autostart commands through the command dispatcher with the real plugin. The round trip
 * needs a program path full of special characters, so the test copies its own executable into such
 * a folder and runs the copy, which then enables, reads back and disables autostart. GLib parses
 * the written entry, so the quoting is judged by a reader independent of the plugin.
 */
#include "commands/autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "testing/support/gui/command_test_app.hpp"
#include "webshell/plugins/autostart.hpp"

namespace halvane::gui {
namespace {

// Set in the copy's environment; its presence tells the test that it is running as the copy.
constexpr const char* kCopyRole = "HALVANE_AUTOSTART_TEST_COPY";

// XDG_CONFIG_HOME must be set before this is called, since a path cannot be built from a null
// pointer.
std::filesystem::path autostart_entry() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "Halvane.desktop";
}

// The entry's command line as the desktop reads it: GLib's key-file string, split by GLib's
// shell-style rules, field codes expanded.
std::vector<std::string> exec_argv(const std::filesystem::path& entry) {
  std::vector<std::string> argv;
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  gchar* exec = nullptr;
  gchar** parsed = nullptr;
  // Each step runs only if the one before it succeeded. After a failure the later pointers are
  // still null, which the GLib free functions below accept.
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error) &&
      (exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error)) != nullptr &&
      g_shell_parse_argv(exec, nullptr, &parsed, &error)) {
    for (gchar** arg = parsed; *arg != nullptr; ++arg) {
      // Then the field codes of each argument, where "%%" stands for "%".
      std::string expanded;
      for (const char* c = *arg; *c != '\0'; ++c) {
        // Skips the first sign of a pair, so "100%%u" gives "100%u"; a single "%" is copied
        // unchanged.
        if (c[0] == '%' && c[1] == '%') ++c;
        expanded += *c;
      }
      argv.push_back(std::move(expanded));
    }
  }
  if (error != nullptr) ADD_FAILURE() << "the desktop cannot read " << entry << ": " << error->message;
  g_clear_error(&error);
  g_strfreev(parsed);
  g_free(exec);
  g_key_file_free(file);
  return argv;
}

// Runs in a copy of this test program whose path holds blanks, quotes and "%".
void round_trip() {
  testing::Sandbox sandbox;
  std::vector<std::unique_ptr<webshell::Plugin>> plugins;
  plugins.push_back(webshell::autostart::make_plugin());
  CommandApp app(std::move(plugins));
  EXPECT_EQ(app.call("get_autostart").value, webshell::Json(false));
  EXPECT_TRUE(app.call("set_autostart", {{"enable", true}}).ok);
  EXPECT_EQ(app.call("get_autostart").value, webshell::Json(true));
  // Exactly one argument is expected: a blank or quote escaped wrongly would split the path or
  // alter it.
  EXPECT_EQ(exec_argv(autostart_entry()), std::vector<std::string>{paths::current_executable().string()});
  EXPECT_TRUE(app.call("set_autostart", {{"enable", false}}).ok);
  EXPECT_EQ(app.call("get_autostart").value, webshell::Json(false));
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
}

TEST(Autostart, RoundTripsFromAPathWithBlanksQuotesAndPercent) {
  // This test must come first, or the copy would make and start another copy of itself.
  if (std::getenv(kCopyRole) != nullptr) return round_trip();
  testing::Sandbox sandbox;
  sandbox.set_env("XDG_CONFIG_HOME", (sandbox.root() / "config").string());
  // Mixes blanks, both kinds of quote, a shell variable, a field code and a doubled percent sign,
  // each of which needs its own care in the entry's command line.
  auto folder = sandbox.root() / "Program Files" / "the \"Halvane\" app's $HOME at 100%u %%";
  std::filesystem::create_directories(folder);
  auto copy = folder / "Halvane Test";
  std::filesystem::copy_file(paths::current_executable(), copy);
  auto ran = process::run(process::Command{
      copy.string(), {"--gtest_filter=Autostart.RoundTripsFromAPathWithBlanksQuotesAndPercent"}, false, true,
      std::nullopt, {{kCopyRole, "1"}}});
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(ran->exit_code, 0) << ran->stdout_bytes << ran->stderr_bytes;
  // A filter that matches no test can also exit with 0, so the output must show that one test
  // really passed.
  EXPECT_NE(ran->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << ran->stdout_bytes;
}

TEST(Autostart, ErrorsNameTheStep) {
  testing::Sandbox sandbox;
  // With both variables gone no configuration folder can be found, so all three operations fail
  // for the same cause and differ only in the step they name.
  sandbox.unset_env("XDG_CONFIG_HOME");
  sandbox.unset_env("HOME");
  std::vector<std::unique_ptr<webshell::Plugin>> plugins;
  plugins.push_back(webshell::autostart::make_plugin());
  CommandApp app(std::move(plugins));
  EXPECT_EQ(app.call("get_autostart").value,
            webshell::Json("Failed to get autostart status: Failed to find the user's configuration folder"));
  EXPECT_EQ(app.call("set_autostart", {{"enable", true}}).value,
            webshell::Json("Failed to enable autostart: Failed to find the user's configuration folder"));
  EXPECT_EQ(app.call("set_autostart", {{"enable", false}}).value,
            webshell::Json("Failed to disable autostart: Failed to find the user's configuration folder"));
}

}  // namespace
}  // namespace halvane::gui
