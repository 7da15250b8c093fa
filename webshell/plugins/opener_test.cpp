/*
 * Tests the opener with a shell script in place of the desktop's program. The fixture writes the
 * script into a sandbox, allows four schemes and starts a test app; the tests then compare what
 * the script recorded with what was asked for. The first test covers direct and page calls, the
 * second a navigation that leaves the app.
 */
#include "webshell/plugins/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::opener {
namespace {

class OpenerTest : public ::testing::Test {
 protected:
  OpenerTest() {
    // A stand-in for the desktop's opener: records its arguments; "fail:" URLs are refused.
    std::string script =
        "#!/bin/sh\ncase \"$1\" in *fail*) echo 'no handler' >&2; exit 4;; esac\necho \"$@\" >> \"" +
        log.string() + "\"\n";
    EXPECT_TRUE(fs::write_file_atomic(program, script, 0755));
    auto context = plugins::test_context();
    context.permissions.plugin_scopes["opener"] =
        ScopeLists{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
    plugins::grant(context, "opener", {"open_url"});
    std::vector<std::unique_ptr<Plugin>> list;
    list.push_back(make_plugin({program.string()}));
    app.emplace(std::move(list), context);
  }
  std::string opened() const { return fs::read_file_no_follow(log).value_or(""); }

  // The order matters: both paths are built from the sandbox, and the app, declared last, is
  // destroyed first.
  testing::Sandbox sandbox;
  std::filesystem::path program = sandbox.root() / "open";
  std::filesystem::path log = sandbox.root() / "opened";
  std::optional<plugins::TestApp> app;
};

TEST_F(OpenerTest, OpensOnlyTheSchemesOfItsScope) {
  EXPECT_TRUE(open_url(app->app(), "https://halvane.app/help"));
  EXPECT_TRUE(app->call("plugin:opener|open_url", {{"url", "mailto:support@halvane.app"}}).ok);
  // None of these matches a scope pattern, and the exact error text shows that the scope check
  // refused them, not the program.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "hvpn://x", "-x"}) {
    auto status = open_url(app->app(), refused);
    ASSERT_FALSE(status) << refused;
    EXPECT_EQ(status.error().to_string(), std::string("Not allowed to open url ") + refused);
  }
  // The scheme is allowed, so the script does run; "fail" in the address makes it exit with code
  // 4.
  auto failed = open_url(app->app(), "https://fail.example/");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("exited with code 4: no handler"), std::string::npos);
  // The failed address is absent because the script exits before it writes to the log.
  EXPECT_EQ(opened(), "https://halvane.app/help\nmailto:support@halvane.app\n");
}

TEST_F(OpenerTest, NavigationAwayFromTheAppOpensOutsideTheWindow) {
  // The stand-in reports each URL it opens through a FIFO, so the test waits for it, not for time.
  auto fifo = sandbox.root() / "opened.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Replacing the script works after the app has started, since the plugin keeps only its path.
  ASSERT_TRUE(fs::write_file_atomic(program, "#!/bin/sh\necho \"$@\" > \"" + fifo.string() + "\"\n", 0755));
  // False means the window did not follow the address itself.
  EXPECT_FALSE(app->shell->navigate_page("main", "https://halvane.app/pricing").get());
  // Opening a FIFO for reading blocks until the script opens it for writing.
  std::ifstream reports(fifo);
  std::string line;
  ASSERT_TRUE(std::getline(reports, line));
  EXPECT_EQ(line, "https://halvane.app/pricing");
  EXPECT_TRUE(app->shell->navigate_page("main", "halvane-app://localhost/settings").get());
}

}  // namespace
}  // namespace halvane::webshell::opener
