/*
 * Checks the link filter, the plugin's answer to the page, and the exact text that registration
 * leaves in its files. The registration tests point the XDG folders into a sandbox, so the user's
 * own desktop entries and defaults are neither read nor changed.
 */
#include "webshell/plugins/deep_link.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "webshell/plugins/autostart.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::deep_link {
namespace {

TEST(DeepLink, TakesTheConfiguredSchemesFromTheCommandLine) {
  std::vector<std::string> schemes = {"hvpn", "halvane"};
  // Matching ignores case, yet the links come back in their own spelling. "https" is no configured
  // scheme, so that argument is left out.
  EXPECT_EQ(links_in({"Halvane", "--tray-mode", "HVPN://connect?c=de", "https://x", "halvane:open"}, schemes),
            (std::vector<std::string>{"HVPN://connect?c=de", "halvane:open"}));
  EXPECT_TRUE(links_in({"hvpn://program-path-is-skipped"}, schemes).empty());

  auto context = plugins::test_context();
  context.plugin_settings["deep-link"] = Json{{"desktop", {{"schemes", {"hvpn"}}}}};
  // Only the page call needs this grant; the registration tests call native functions and do
  // without it.
  plugins::grant(context, "deep-link", {"get_current"});
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_plugin({"Halvane", "hvpn://screen/Settings"}));
  plugins::TestApp app(std::move(list), context);
  EXPECT_EQ(app.call("plugin:deep-link|get_current").value, Json::array({"hvpn://screen/Settings"}));
  EXPECT_EQ(current(app.app()), (std::vector<std::string>{"hvpn://screen/Settings"}));
}

TEST(DeepLink, RegistersTheProgramAsTheDesktopsHandlerOfItsSchemes) {
  testing::Sandbox sandbox;
  sandbox.set_env("XDG_DATA_HOME", (sandbox.root() / "data").string());
  sandbox.set_env("XDG_CONFIG_HOME", (sandbox.root() / "config").string());
  // Nothing creates this folder here, so entries installed on the machine cannot answer the GIO
  // lookup below.
  sandbox.set_env("XDG_DATA_DIRS", (sandbox.root() / "system").string());
  std::filesystem::create_directories(sandbox.root() / "config");
  // Covers three cases: a default of another type that must survive, an old hvpn handler that must
  // give way, and a later section that must stay behind the new lines. The temporary stream closes
  // at the end of the statement, so the text is on disk before registration reads it.
  std::ofstream(sandbox.root() / "config" / "mimeapps.list")
      << "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/hvpn=old.desktop\n\n"
         "[Added Associations]\nimage/png=viewer.desktop;\n";
  auto context = plugins::test_context();
  context.plugin_settings["deep-link"] = Json{{"desktop", {{"schemes", {"hvpn", "Halvane"}}}}};
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_plugin({"Halvane"}));
  plugins::TestApp app(std::move(list), context);

  ASSERT_TRUE(register_schemes(app.app()));
  // The exact comparison below would also show lines doubled by this second run.
  ASSERT_TRUE(register_schemes(app.app())) << "registering again is no error";

  auto list_text = fs::read_file_no_follow(sandbox.root() / "config" / "mimeapps.list");
  ASSERT_TRUE(list_text);
  EXPECT_EQ(*list_text,
            "[Default Applications]\ntext/html=browser.desktop\n"
            "x-scheme-handler/hvpn=com.example.plugins.desktop\nx-scheme-handler/halvane=com.example.plugins.desktop\n\n"
            "[Added Associations]\nimage/png=viewer.desktop;\n");
  // The desktop's own lookup (GIO, as xdg-open's "gio open" does) finds the program for both schemes.
  for (const char* scheme : {"hvpn", "halvane"}) {
    SCOPED_TRACE(scheme);
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    // Stops the test here, because the checks below use the handler.
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "com.example.plugins.desktop");
    EXPECT_EQ(std::string(g_app_info_get_executable(handler)), paths::current_executable().string());
    // This holds because the Exec line carries "%u"; without it GIO would not regard the program
    // as taking links.
    EXPECT_TRUE(g_app_info_supports_uris(handler));
    // The lookup hands over a reference that the caller must release.
    g_object_unref(handler);
  }
}

TEST(DeepLink, RegisteringWritesADefaultsListWhenThereIsNone) {
  testing::Sandbox sandbox;
  sandbox.set_env("XDG_DATA_HOME", (sandbox.root() / "data").string());
  sandbox.set_env("XDG_CONFIG_HOME", (sandbox.root() / "config").string());
  auto context = plugins::test_context();
  context.plugin_settings["deep-link"] = Json{{"desktop", {{"schemes", {"hvpn"}}}}};
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_plugin({"Halvane"}));
  plugins::TestApp app(std::move(list), context);

  ASSERT_TRUE(register_schemes(app.app()));
  // A file that cannot be read turns into empty text, so the comparison fails instead of the
  // access.
  EXPECT_EQ(fs::read_file_no_follow(sandbox.root() / "config" / "mimeapps.list").value_or(""),
            "[Default Applications]\nx-scheme-handler/hvpn=com.example.plugins.desktop\n");
  auto entry = fs::read_file_no_follow(sandbox.root() / "data" / "applications" / "com.example.plugins.desktop");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/hvpn;\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("\nExec=" + autostart::quote_exec_argument(paths::current_executable().string()) + " %u\n"),
            std::string::npos) << *entry;
}

}  // namespace
}  // namespace halvane::webshell::deep_link
