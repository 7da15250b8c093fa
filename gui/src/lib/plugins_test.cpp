/*
 * Pins the names and order of the plugins that app_plugins returns, and checks that the permission
 * tables give the window "main" a URL scope for the HTTP plugin's fetch operations.
 */
#include "lib/plugins.hpp"

#include <gtest/gtest.h>

#include "config/context.hpp"

namespace halvane::gui {
namespace {

TEST(AppPlugins, RegisteredInTheProgramsOrder) {
  std::vector<std::string> names;
  for (const auto& plugin : app_plugins({"Halvane"})) names.push_back(plugin->name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"window-state", "dialog", "notification", "fs", "store", "updater",
                                      "autostart", "deep-link", "http", "opener", "single-instance"}));
}

TEST(AppPlugins, PermissionsCoverThePagesFetchAndEvents) {
  auto tables = permission_tables();
  // The scope is looked up per operation, so each of the four is checked against the same three
  // URLs.
  for (const char* op : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}) {
    auto scope = webshell::check_plugin_call(tables, std::string("plugin:http|") + op, "main",
                                             "halvane-app://localhost", "halvane-app://localhost");
    ASSERT_TRUE(scope) << op;
    EXPECT_TRUE(scope->allows_url("https://api.example.com/v1"));
    EXPECT_TRUE(scope->allows_url("http://127.0.0.1:33820/anything"));
    EXPECT_FALSE(scope->allows_url("http://127.0.0.1:8080/"));
  }
  // An operation that the tables do not grant yields no scope at all.
  EXPECT_FALSE(webshell::check_plugin_call(tables, "plugin:http|fetch_cancel_body", "main",
                                           "halvane-app://localhost", "halvane-app://localhost"));
}

}  // namespace
}  // namespace halvane::gui
