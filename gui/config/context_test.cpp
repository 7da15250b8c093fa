/*
 * Checks the permission tables through the framework's own call check, and the built context by
 * its fields. Grants and refusals are judged by window, page origin and command name, and URL
 * scopes by sample addresses.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

namespace halvane::gui {
namespace {

constexpr const char* kApp = "halvane-app://localhost";

TEST(Permissions, GrantThe149OperationsToLocalPagesOfMainOnly) {
  auto tables = permission_tables();
  EXPECT_EQ(tables.granted.size(), 149u);
  EXPECT_TRUE(tables.denied.empty());
  EXPECT_TRUE(webshell::check_plugin_call(tables, "plugin:event|listen", "main", kApp, kApp).has_value());
  EXPECT_TRUE(webshell::check_plugin_call(tables, "plugin:app|webshell_version", "main", kApp, kApp).has_value());
  // The first two rows change one thing about a granted call, the window or the origin. The other
  // three keep both right and name commands absent from the table.
  struct Refused {
    const char* command;
    const char* window;
    const char* origin;
  } refused[] = {
      {"plugin:event|listen", "other", kApp},
      {"plugin:event|listen", "main", "https://example.com"},
      {"plugin:http|fetch_cancel_body", "main", kApp},
      {"plugin:global-shortcut|register", "main", kApp},
      {"plugin:app|tauri_version", "main", kApp},
  };
  for (const auto& r : refused) {
    auto result = webshell::check_plugin_call(tables, r.command, r.window, r.origin, kApp);
    ASSERT_FALSE(result.has_value()) << r.command;
    EXPECT_EQ(result.error().to_string(), std::string("Command ") + r.command + " not allowed by ACL");
  }
}

TEST(Permissions, HttpScopeAllowsHttpsAndTheTwoLocalPorts) {
  auto tables = permission_tables();
  // Each http operation has a scope entry of its own, so all four are checked.
  for (const char* op : {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}) {
    auto scope = webshell::check_plugin_call(tables, std::string("plugin:http|") + op, "main", kApp, kApp);
    ASSERT_TRUE(scope.has_value()) << op;
    EXPECT_TRUE(scope->allows_url("https://api.example.com/api/onboarding"));
    EXPECT_TRUE(scope->allows_url("http://127.0.0.1:33820/any/path"));
    EXPECT_TRUE(scope->allows_url("http://localhost:4711/"));
    // Loopback alone is not enough: the port must be one of the two listed.
    EXPECT_FALSE(scope->allows_url("http://127.0.0.1:8080/"));
    EXPECT_FALSE(scope->allows_url("http://192.168.0.10/"));
  }
  auto opener = webshell::check_plugin_call(tables, "plugin:opener|open_url", "main", kApp, kApp);
  ASSERT_TRUE(opener.has_value());
  EXPECT_TRUE(opener->allows_url("mailto:support@example.com"));
  EXPECT_FALSE(opener->allows_url("file:///etc/passwd"));
}

TEST(Context, DescribesTheFramelessMainWindowOnTheAppOrigin) {
  auto context = build_context(nullptr);
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "halvane-app://localhost/");
  EXPECT_EQ(main.width, 400.0);
  EXPECT_EQ(main.height, 700.0);
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.resizable);
  // A lost or doubled blank between the joined pieces of the policy shows up as a changed length.
  EXPECT_EQ(context.content_security_policy.size(), 401u);
  EXPECT_EQ(context.identifier, "com.halvane.app");
  EXPECT_NE(context.user_agent.find("Windows NT"), std::string::npos);
  // 16 x 16 pixels of 4 bytes make 1024.
  EXPECT_EQ(context.default_icon.rgba.size(), 1024u);
  // Runs the threaded path as well; a failure there would end the whole test program instead of
  // failing this one check.
  EXPECT_EQ(run_context_thread(nullptr).product_name, "Halvane");
}

}  // namespace
}  // namespace halvane::gui
