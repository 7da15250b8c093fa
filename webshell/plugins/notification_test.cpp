/*
 * Runs the plugin in a test app whose shell records notifications instead of showing them. One
 * notification comes from the program and one from the page, and the recorded list shows what
 * reached the backend. A forced backend failure then checks that its error comes back through
 * show().
 */
#include "webshell/plugins/notification.hpp"

#include <gtest/gtest.h>

#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::notification {
namespace {

TEST(Notification, ShowsForTheProgramAndThePageAndGrantsPermission) {
  auto context = plugins::test_context();
  plugins::grant(context, "notification", {"notify", "is_permission_granted", "request_permission"});
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(make_plugin());
  plugins::TestApp app(std::move(plugins), context);

  ASSERT_TRUE(show(app.app(), Notification{"From the program", "body", "/icons/128x128.png"}));
  // The page's icon is given on purpose: the call must succeed and the icon must be dropped.
  auto page = app.call("plugin:notification|notify",
                       {{"options", {{"title", "From the page"}, {"body", "b"}, {"icon", "/etc/shadow"}}}});
  EXPECT_TRUE(page.ok);
  EXPECT_FALSE(app.call("plugin:notification|notify", {{"options", {{"body", "no title"}}}}).ok);
  EXPECT_EQ(app.call("plugin:notification|is_permission_granted").value, true);
  EXPECT_EQ(app.call("plugin:notification|request_permission").value, "granted");

  auto shown = app.shell->notifications();
  // Two, not three: the call without a title was refused before it reached the backend.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].icon, "/icons/128x128.png");
  EXPECT_EQ(shown[1].title, "From the page");
  EXPECT_EQ(shown[1].icon, "") << "a page names no icon file";

  app.shell->fail_next("show_notification", "no notification daemon");
  auto failed = show(app.app(), Notification{"t", "b", ""});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "no notification daemon");
}

}  // namespace
}  // namespace halvane::webshell::notification
