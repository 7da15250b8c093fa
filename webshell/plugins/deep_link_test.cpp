#include "webshell/plugins/deep_link.hpp"

#include <gtest/gtest.h>

#include "webshell/plugins/test_app.hpp"

namespace halvane::webshell::deep_link {
namespace {

TEST(DeepLink, TakesTheConfiguredSchemesFromTheCommandLine) {
  std::vector<std::string> schemes = {"hvpn", "halvane"};
  EXPECT_EQ(links_in({"Halvane", "--tray-mode", "HVPN://connect?c=de", "https://x", "halvane:open"}, schemes),
            (std::vector<std::string>{"HVPN://connect?c=de", "halvane:open"}));
  EXPECT_TRUE(links_in({"hvpn://program-path-is-skipped"}, schemes).empty());

  auto context = plugins::test_context();
  context.plugin_settings["deep-link"] = Json{{"desktop", {{"schemes", {"hvpn"}}}}};
  plugins::grant(context, "deep-link", {"get_current"});
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_plugin({"Halvane", "hvpn://screen/Settings"}));
  plugins::TestApp app(std::move(list), context);
  EXPECT_EQ(app.call("plugin:deep-link|get_current").value, Json::array({"hvpn://screen/Settings"}));
  EXPECT_EQ(current(app.app()), (std::vector<std::string>{"hvpn://screen/Settings"}));
}

}  // namespace
}  // namespace halvane::webshell::deep_link
