/*
 * Checks the Exec quoting against fixed strings, then runs the plugin in a test application whose
 * configuration folder lies in a sandbox, through both native and page calls.
 */
#include "webshell/plugins/autostart.hpp"

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::autostart {
namespace {

// The expected texts are what the file holds: a quote inside an argument ends up behind two
// backslashes, and one backslash becomes four.
TEST(Autostart, QuotesExecArgumentsAsDesktopEntriesRequire) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/opt/halvane/Halvane", "/opt/halvane/Halvane"},
      {"/opt/my apps/Halvane", "\"/opt/my apps/Halvane\""},
      {"a\"b$c`d\\e", R"("a\\"b\\$c\\`d\\\\e")"},
      {"/opt/\"Halvane\" VPN/Halvane", R"("/opt/\\"Halvane\\" VPN/Halvane")"},
      {"100%", "\"100%%\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.in), c.out) << c.in;
}

TEST(Autostart, EnablesAndDisablesAnXdgAutostartEntry) {
  testing::Sandbox sandbox;
  sandbox.set_env("XDG_CONFIG_HOME", (sandbox.root() / "config").string());
  auto context = plugins::test_context();
  plugins::grant(context, "autostart", {"enable", "disable", "is_enabled"});
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_plugin());
  plugins::TestApp app(std::move(list), context);
  // The default options name no entry, so the file is called after the product name, space
  // included.
  auto entry = sandbox.root() / "config" / "autostart" / "Halvane Test.desktop";

  EXPECT_EQ(is_enabled(app.app()), false);
  ASSERT_TRUE(enable(app.app()));
  EXPECT_EQ(is_enabled(app.app()), true);
  auto text = fs::read_file_no_follow(entry);
  ASSERT_TRUE(text);
  // The line break right after the quoted path makes the search fail if an argument follows it.
  EXPECT_NE(text->find("\nExec=" + quote_exec_argument(paths::current_executable().string()) + "\n"),
            std::string::npos)
      << "no launch arguments: " << *text;
  EXPECT_NE(text->find("Name=Halvane Test\n"), std::string::npos);

  EXPECT_TRUE(app.call("plugin:autostart|disable").ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(app.call("plugin:autostart|is_enabled").value, false);
  EXPECT_TRUE(app.call("plugin:autostart|disable").ok) << "disabling twice is no error";
}

}  // namespace
}  // namespace halvane::webshell::autostart
