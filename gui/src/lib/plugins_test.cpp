#include "lib/plugins.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/context.hpp"
#include "lib/second_start.hpp"
#include "testing/support/sandbox.hpp"
#include "webshell/headless/headless.hpp"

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
  for (const char* op : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}) {
    auto scope = webshell::check_plugin_call(tables, std::string("plugin:http|") + op, "main",
                                             "halvane-app://localhost", "halvane-app://localhost");
    ASSERT_TRUE(scope) << op;
    EXPECT_TRUE(scope->allows_url("https://api.example.com/v1"));
    EXPECT_TRUE(scope->allows_url("http://127.0.0.1:33820/anything"));
    EXPECT_FALSE(scope->allows_url("http://127.0.0.1:8080/"));
  }
  EXPECT_FALSE(webshell::check_plugin_call(tables, "plugin:http|fetch_cancel_body", "main",
                                           "halvane-app://localhost", "halvane-app://localhost"));
}

TEST(SecondStart, ShowsTheMainWindowAndHandsOnlyTheFirstArgumentToThePage) {
  testing::Sandbox sandbox;
  async::Runtime runtime{async::RuntimeOptions{1, 1}};
  auto backend = std::make_unique<webshell::HeadlessBackend>();
  auto* shell = backend.get();
  webshell::Builder builder(std::move(backend), runtime);
  auto context = build_context(nullptr);
  context.windows[0].visible = false;
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app);
  auto handle = app->handle();
  std::thread loop([&] { (void)app->run({}); });
  shell->wait_ready();
  ASSERT_TRUE(
      shell->invoke("main", "halvane-app://localhost", "plugin:event|listen", {{"event", "deep-link"}})
          .get()
          .ok);

  shell->on_main([&] { handle_second_instance(handle, {"Halvane"}, "/"); });
  EXPECT_TRUE(shell->window("main")->visible);
  EXPECT_TRUE(shell->window("main")->focused);
  shell->on_main([&] { handle_second_instance(handle, {"Halvane", "hvpn://one", "hvpn://two"}, "/"); });
  auto events = shell->wait_page_events("main", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "deep-link");
  EXPECT_EQ(events[0].payload, "hvpn://one");

  handle.exit(0);
  loop.join();
}

}  // namespace
}  // namespace halvane::gui
