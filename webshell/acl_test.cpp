#include "webshell/acl.hpp"

#include <gtest/gtest.h>

namespace halvane::webshell {
namespace {

TEST(UrlPattern, MatchesTheHttpScopeAndNothingElse) {
  const std::vector<std::string> scope = {"http://localhost:4711/**", "http://127.0.0.1:4711/**",
                                          "http://localhost:33820/**", "http://127.0.0.1:33820/**", "https://*/**"};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.com/api/appconfig.json", true},
      {"https://example.com", true},
      {"http://127.0.0.1:33820/a/b?c=d", true},
      {"http://localhost:4711/", true},
      {"http://127.0.0.1:8080/", false},
      {"http://example.com/", false},
      {"http://192.168.1.1:33820/", false},
      {"http://localhost:4711@evil.com/", false},
      {"https://user:pw@example.com/", false},
      {"ftp://example.com/", false},
      {"https://example.com:8443/", false},
      {"not a url", false},
  };
  ResolvedScope resolved{{scope, {}}};
  for (const auto& c : cases) EXPECT_EQ(resolved.allows_url(c.url), c.allowed) << c.url;
}

TEST(UrlPattern, OpenerSchemesAndDenyLists) {
  ResolvedScope opener{{{"mailto:*", "tel:*", "http://*", "https://*"}, {}}};
  EXPECT_TRUE(opener.allows_url("mailto:support@example.com"));
  EXPECT_TRUE(opener.allows_url("tel:+123"));
  EXPECT_TRUE(opener.allows_url("https://example.com/a/b"));
  EXPECT_FALSE(opener.allows_url("file:///etc/passwd"));
  EXPECT_FALSE(opener.allows_url("javascript:alert(1)"));
  ResolvedScope denied{{{"https://*/**"}, {"https://bad.example/**"}}};
  EXPECT_FALSE(denied.allows_url("https://bad.example/x"));
  EXPECT_TRUE(denied.allows_url("https://good.example/x"));
}

TEST(PermissionCheck, GrantsByWindowAndLocalPagesWithScopes) {
  PermissionTables tables;
  tables.granted["plugin:http|fetch"] = {GrantedCommand{1, {"main"}, {}, {}}};
  tables.command_scopes[1] = ScopeLists{{"https://*/**"}, {}};
  tables.plugin_scopes["http"] = ScopeLists{{}, {"https://blocked.example/**"}};
  const std::string app = "halvane-app://localhost";
  auto ok = check_plugin_call(tables, "plugin:http|fetch", "main", app, app);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->allows_url("https://x.example/"));
  EXPECT_FALSE(ok->allows_url("https://blocked.example/"));
  for (auto [command, window, origin] : {std::tuple{"plugin:http|fetch", "other", app},
                                         std::tuple{"plugin:http|fetch", "main", std::string("https://evil.example")},
                                         std::tuple{"plugin:http|fetch_cancel_body", "main", app}}) {
    auto refused = check_plugin_call(tables, command, window, origin, app);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), std::string("Command ") + command + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace halvane::webshell
