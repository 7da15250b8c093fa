// A user's road through the real program, the real daemon on the stand-ins and the stand-in provider
// backend: the page onboards and hands its server list to the tray, a server picked from the tray's
// "Connect to..." submenu connects through the daemon and the tooltip names its country, the
// backend's event stream says the server is gone and the page disconnects, and the program's push
// token reaches the backend. Screenshots of each step are kept in the build folder.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/support/gui_road.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// The page's server list: Germany, then France, with one location each. The locations carry a
// relay name, as the provider's do; the tray's list holds none, so the page must name the
// connected server by its country and city for the tooltip to place it.
nlohmann::json servers() {
  auto server = [](const char* ip, const char* location_ip, const char* code, const char* country, const char* city,
                   const char* relay) {
    nlohmann::json place = {{"ip", location_ip}, {"country-iso-code", code}, {"country", country},
                            {"city", city},      {"flag", code},             {"name", city}};
    nlohmann::json entry = place;
    place["subdomain"] = relay;
    entry["ip"] = ip;
    entry["name-pretty"] = country;
    entry["smart"] = true;
    entry["category"] = nlohmann::json::array();
    entry["locations"] = nlohmann::json::array({place});
    return entry;
  };
  return nlohmann::json::array({server("10.20.0.1", "10.20.0.2", "DE", "Germany", "Frankfurt am Main", "de-fra-1"),
                                server("10.30.0.1", "10.30.0.2", "FR", "France", "Paris", "fr-par-1")});
}

// Waits (generously: a loaded machine under the sanitizers) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

TEST(GuiConnectTest, TrayPickConnectsThroughTheDaemonAndTheBackendsServerEventDisconnects) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  testing::prepare_gui_environment(box, display.name());
  box.set_env("HALVANE_LOG", "info,halvanevpn_lib::commands::app=debug,halvanevpn_lib::tray=debug");
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  backend.script({{"servers", servers()}});
  // The app config's event stream host is reached through the stand-in's tunnel, with the test CA.
  box.set_env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(backend.port()));
  box.set_env("HALVANE_HTTP_CA_FILE", backend.ca().string());
  auto push = testing::start_push_service(box, backend);
  testing::GuiDaemon daemon(box);
  auto area = testing::start_notification_area();
  auto gui = testing::start_program();
  const std::string& screen = display.name();

  // Onboarding, once; then the server list reaches the tray.
  ASSERT_TRUE(eventually([&] { return !backend.requests("GET /api/appconfig.json").empty(); })) << gui->output();
  EXPECT_EQ(backend.requests("POST /api/onboarding").size(), 1u) << backend.requests().dump(1);
  ASSERT_TRUE(eventually([&] { return backend.open_streams() == 1; }))
      << "the page never opened the event stream:\n"
      << gui->output();
  auto icon = testing::tray_icon_centre(screen);
  ASSERT_TRUE(icon) << "the notification area never showed the icon:\n" << gui->output() << area->output();
  auto submenu = testing::open_servers_submenu(screen, *icon);
  ASSERT_TRUE(submenu) << "no submenu of servers opened:\n" << gui->output();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(testing::save_screenshot(screen, testing::artefact("gui-connect-1-servers.png")));
  EXPECT_GE(submenu->height, 40) << "the submenu does not hold two servers; see gui-connect-1-servers.png";

  // Germany, the first entry: the page connects to its server through the daemon.
  ASSERT_TRUE(testing::click_menu_entry(screen, *submenu, 0, 2));
  ASSERT_TRUE(gui->wait_for_output("Tray tooltip: Halvane - Connected to Germany", 90s))
      << "the tunnel never came up with the tray naming Germany:\n"
      << gui->output() << daemon.process().output();
  EXPECT_FALSE(backend.requests("POST /api/wireguard/get").empty()) << backend.requests().dump(1);
  ASSERT_TRUE(testing::hover(screen, *icon));
  auto window = testing::wait_for_window(screen, "^Halvane$", 20s);
  ASSERT_TRUE(window);
  EXPECT_TRUE(testing::wait_tooltip(screen, *window)) << "no tooltip appeared";
  EXPECT_TRUE(testing::save_screenshot(screen, testing::artefact("gui-connect-2-connected.png")));

  // The backend takes the connected location away, by its address: the page ends the tunnel.
  backend.send_event("server_unavailable", {{"ip", "10.20.0.2"}});
  ASSERT_TRUE(gui->wait_for(
      [](const std::string& output) {
        const auto connected = output.find("Tray tooltip: Halvane - Connected to Germany");
        return output.find("Tray tooltip: Halvane - Disconnected", connected) != std::string::npos;
      },
      60s))
      << "the server event did not end the tunnel:\n"
      << gui->output();
  // The tooltip shown before stays as it was: away from the icon and back for the new one.
  ASSERT_TRUE(testing::hover(screen, {icon->first - 300, icon->second + 300}));
  ASSERT_TRUE(eventually([&] { return testing::program_windows(screen).size() == 1; }, 20s));
  ASSERT_TRUE(testing::hover(screen, *icon));
  EXPECT_TRUE(testing::wait_tooltip(screen, *window)) << "no tooltip appeared";
  EXPECT_TRUE(testing::save_screenshot(screen, testing::artefact("gui-connect-3-disconnected.png")));

  // The push service's token ("fcm-token-<n>") reaches the backend.
  std::string token;
  EXPECT_TRUE(eventually([&] {
    for (const auto& request : backend.requests("POST /api/device/pushtoken"))
      token = request.at("body").value("nativeToken", "");
    return token.starts_with("fcm-token-");
  })) << "the backend did not get the push service's token: \"" << token << "\"\n"
      << gui->output();
}

}  // namespace
}  // namespace halvane
