// A user's whole road through the real program (Halvane-test under Xvfb with a notification
// area), the real daemon on the stand-in and the stand-in provider backend, driven as a user
// would: clicks and keys in the window through WebKitGTK's WebDriver, the tray through the X
// server. First start and onboarding; the dashboard; a server chosen in the list and connected
// (the stand-in holds the tunnel, the page and the tray say so); the kill switch switched on (the
// stand-in firewall holds its rules) and the language set to German (page and tray menu change);
// the speed test; a disconnect from the tray menu; "Exit" from the tray and a second start that
// keeps the settings, does not onboard again and connects by itself ("Automatically Connect" went
// on with the first connection), with the kill switch, which the daemon kept, following the new
// tunnel. A picture of each step is kept in
// "<build>/test-artefacts/gui-road"; a blank picture, or one unchanged where the step changes
// the screen, fails the step.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/support/gui_road.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/speedtest_relay.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/webdriver.hpp"
#include "testing/support/x_display.hpp"
#include "winsim/network.hpp"
#include "winsim/store.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using testing::open_tray_menu;
using testing::tray_icon_centre;
using testing::visible_windows;
using testing::xdotool;

bool press_keys(const std::string& display, std::vector<std::string> keys) {
  keys.insert(keys.begin(), {"key", "--delay", "150"});
  return xdotool(display, std::move(keys)).has_value();
}

// Turns the mouse wheel over the middle of the window: `notches` down, or up when negative.
bool wheel(const std::string& display, const std::string& window, int notches) {
  auto geometry = testing::window_geometry(display, window);
  if (!geometry) return false;
  return xdotool(display, {"mousemove", std::to_string(geometry->x + geometry->width / 2),
                           std::to_string(geometry->y + geometry->height / 2), "click", "--repeat",
                           std::to_string(std::abs(notches)), "--delay", "50", notches > 0 ? "5" : "4"})
      .has_value();
}

// A click on the element as a user makes it: while the page's header or tab bar lies over it,
// the page is scrolled a notch (`notch` gives the way: down when positive) and tried again; while
// it is still fading in, the click waits a moment.
Status click_scrolling(testing::WebSession& session, const testing::WebElement& element, const std::string& display,
                       const std::string& window, int notch = 1) {
  Status clicked;
  for (int attempt = 0; attempt < 20; ++attempt) {
    clicked = session.click(element);
    if (clicked) return clicked;
    const std::string why = clicked.error().to_string();
    if (why.find("intercepted") != std::string::npos) {
      if (!wheel(display, window, notch)) break;
    } else if (why.find("not interactable") != std::string::npos) {
      std::this_thread::sleep_for(200ms);
    } else {
      break;
    }
  }
  return clicked;
}

// More than one colour.
bool blank(const testing::Picture& picture) {
  for (std::size_t i = 3; i + 2 < picture.rgb.size(); i += 3) {
    if (!std::equal(picture.rgb.begin(), picture.rgb.begin() + 3, picture.rgb.begin() + i)) return false;
  }
  return true;
}

// The pictures of the road's steps: each is kept, and must not be blank; a step that changes
// the screen must not look like the step before.
class Steps {
 public:
  Steps(std::string display, std::string window) : display_(std::move(display)), window_(std::move(window)) {
    std::filesystem::create_directories(folder_);
  }
  void window(std::string id) { window_ = std::move(id); }

  void take(const std::string& name, bool changed = true) {
    SCOPED_TRACE(name);
    // The page may still animate towards what the step shows: a short settle first.
    std::this_thread::sleep_for(700ms);
    auto picture = testing::capture(display_, window_);
    ASSERT_TRUE(picture) << picture.error().to_string();
    ++count_;
    const std::string prefix = (count_ < 10 ? "0" : "") + std::to_string(count_) + "-";
    EXPECT_TRUE(testing::save_screenshot(display_, folder_ / (prefix + name + ".png")));
    EXPECT_FALSE(blank(*picture)) << "the window is blank at \"" << name << "\"";
    if (changed && last_) {
      EXPECT_NE(picture->rgb, last_->rgb) << "the window did not change at \"" << name << "\"";
    }
    last_ = std::move(*picture);
  }

 private:
  std::string display_;
  std::string window_;
  std::filesystem::path folder_ = testing::artefact_dir("gui-road");
  std::optional<testing::Picture> last_;
  int count_ = 0;
};

nlohmann::json winsim_state(const std::string& file) {
  auto read = winsim::read_state(file);
  return read ? nlohmann::json::parse(read->dump()) : nlohmann::json::object();
}

std::size_t kill_switch_rules() {
  std::size_t count = 0;
  const auto firewall = winsim_state("firewall.json");
  if (!firewall.contains("rules")) return 0;
  for (const auto& rule : firewall["rules"]) {
    if (rule["name"].get<std::string>().starts_with("HalvaneVPN Kill Switch")) ++count;
  }
  return count;
}

// The kill switch's rule named "<prefix> - <suffix>", or null.
nlohmann::json kill_switch_rule(const std::string& suffix) {
  const auto rules = winsim_state("firewall.json").value("rules", nlohmann::json::array());
  for (const auto& rule : rules) {
    if (rule["name"] == "HalvaneVPN Kill Switch - " + suffix) return rule;
  }
  return nullptr;
}

// Looks at the stand-in firewall's profiles every few milliseconds while it lives: whether any
// look found a profile that lets outbound traffic out. Pointing the kill switch at a new server
// deletes all its rules and adds them again; the profiles must block outbound all along.
class OutboundWatch {
 public:
  OutboundWatch()
      : thread_([this] {
          while (!stop_) {
            const auto profiles = winsim_state("firewall.json").value("profiles", nlohmann::json::object());
            for (const auto& profile : profiles) {
              if (profile.value("outbound", "") != "BlockOutbound") lifted_ = true;
            }
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~OutboundWatch() {
    stop_ = true;
    thread_.join();
  }
  bool lifted() const { return lifted_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> lifted_{false};
  std::thread thread_;
};

// The stand-in's WireGuard adapters: name and interface record.
std::vector<std::pair<std::string, nlohmann::json>> tunnels() {
  std::vector<std::pair<std::string, nlohmann::json>> found;
  auto read = winsim::network::interfaces();
  if (!read) return found;
  const auto all = nlohmann::json::parse(read->dump());
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it.value().contains("wireguard")) found.emplace_back(it.key(), it.value());
  }
  return found;
}

template <class Done>
bool eventually(Done done, std::chrono::seconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

#define ASSERT_OK(expression)                                                      \
  do {                                                                             \
    auto ok_ = (expression);                                                       \
    ASSERT_TRUE(ok_) << #expression << ": " << ok_.error().to_string();            \
  } while (false)

class GuiRoadTest : public ::testing::Test {
 protected:
  GuiRoadTest() { testing::prepare_gui_environment(box, display.name()); }

  testing::Sandbox box;
  testing::VirtualDisplay display;
};

TEST_F(GuiRoadTest, FirstStartConnectSettingsSpeedTestTrayDisconnectAndRestart) {
  // The test build's relay hosts are the backend's "/relay/<name>", passed on to the stand-in
  // relay, limited to 100 Mbit/s.
  testing::SpeedtestRelay relay(100);
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort, relay.port());
  testing::GuiDaemon daemon(box);
  const auto area = testing::start_notification_area();
  testing::WebDriver driver;
  const auto program = testing::bin_dir() / "Halvane-test";

  // First start: the page onboards with the backend by itself and lands on the dashboard.
  auto session = driver.start_session(program);
  ASSERT_TRUE(session) << session.error().to_string() << driver.output();
  auto window = testing::wait_for_window(display.name(), "^Halvane$", 60s);
  ASSERT_TRUE(window);
  Steps steps(display.name(), *window);
  ASSERT_OK(session->find("[data-state=\"disconnected\"]", 60s));
  ASSERT_TRUE(eventually([&] { return backend.requests("POST /api/onboarding").size() == 1; }))
      << backend.requests().dump(1);
  steps.take("dashboard");
  auto icon = tray_icon_centre(display.name());
  ASSERT_TRUE(icon) << area->output();
  auto disconnected_menu = open_tray_menu(display.name(), *icon);
  ASSERT_TRUE(disconnected_menu);
  ASSERT_TRUE(press_keys(display.name(), {"Escape"}));

  // The server list from the dashboard's server card; a server pressed connects.
  auto card = session->find_with_text("[role=\"button\"]", "Select server");
  ASSERT_OK(card);
  ASSERT_OK(session->click(*card));
  auto server = session->find("[data-server]");
  ASSERT_OK(server);
  // Every server shows a ping measured through the relay, none "n/a".
  ASSERT_TRUE(eventually([&] {
    auto measured = session->execute(
        "const rows = [...document.querySelectorAll('[data-server]')];"
        "return rows.length > 0 && rows.every((row) => /\\d+ ms/.test(row.innerText));");
    return measured && *measured == true;
  })) << session->page_text().value_or("") << relay.requests().dump();
  EXPECT_TRUE(std::ranges::any_of(relay.requests(), [](const nlohmann::json& request) {
    return request["method"] == "HEAD" && request["path"] == "/speedtest/ping.txt" &&
           request["origin"] == "halvane-app://localhost";
  })) << relay.requests().dump();
  steps.take("server-list");
  ASSERT_OK(session->click(*server));
  // The stand-in's adapter with the backend's address and a route through it.
  ASSERT_TRUE(eventually([] {
    const auto up = tunnels();
    return !up.empty() && up.front().second["addresses"].dump().find("10.7.0.2") != std::string::npos &&
           !up.front().second["routes"].empty();
  })) << winsim_state("network.json").dump(1) << driver.output();
  steps.take("server-connected");
  auto tab = session->find("[data-tab=\"Dashboard\"]");
  ASSERT_OK(tab);
  ASSERT_OK(session->click(*tab));
  ASSERT_OK(session->find("[data-state=\"connected\"]", 60s));
  steps.take("dashboard-connected");
  // The tray's menu while connected has no "Connect to..." entry: it is shorter.
  auto connected_menu = open_tray_menu(display.name(), *icon);
  ASSERT_TRUE(connected_menu);
  EXPECT_LT(connected_menu->picture.height, disconnected_menu->picture.height);
  ASSERT_TRUE(press_keys(display.name(), {"Escape"}));

  // Settings: the kill switch (under "Expert Settings") on, then the language German.
  tab = session->find("[data-tab=\"Settings\"]");
  ASSERT_OK(tab);
  ASSERT_OK(session->click(*tab));
  // The expert rows are near the end, under the tab bar until the page is scrolled.
  auto expert = session->find("[data-setting=\"expert\"]");
  ASSERT_OK(expert);
  ASSERT_OK(click_scrolling(*session, *expert, display.name(), *window, 1));
  auto kill_switch = session->find("[data-switch=\"killswitch\"]");
  ASSERT_OK(kill_switch);
  steps.take("settings");
  ASSERT_OK(click_scrolling(*session, *kill_switch, display.name(), *window, 1));
  ASSERT_TRUE(eventually([] { return kill_switch_rules() > 0; })) << winsim_state("firewall.json").dump(1);
  ASSERT_OK(session->find("[data-switch=\"killswitch\"][aria-checked=\"true\"]"));
  steps.take("kill-switch-on");
  auto language = session->find("[data-setting=\"lang\"] [role=\"button\"]");
  ASSERT_OK(language);
  ASSERT_OK(click_scrolling(*session, *language, display.name(), *window, -1));
  auto german = session->find_with_text("[role=\"option\"]", "Deutsch");
  ASSERT_OK(german);
  ASSERT_OK(click_scrolling(*session, *german, display.name(), *window));
  ASSERT_OK(session->wait_for_text("Sprache"));
  steps.take("german");
  auto german_menu = open_tray_menu(display.name(), *icon);
  ASSERT_TRUE(german_menu);
  EXPECT_NE(german_menu->picture.rgb, connected_menu->picture.rgb) << "the tray menu kept its English texts";
  ASSERT_TRUE(press_keys(display.name(), {"Escape"}));

  // The speed test runs to its end.
  tab = session->find("[data-tab=\"SpeedTest\"]");
  ASSERT_OK(tab);
  ASSERT_OK(session->click(*tab));
  auto start = session->find("[data-testid=\"speedtest-button\"]");
  ASSERT_OK(start);
  steps.take("speed-test");
  ASSERT_OK(session->click(*start));
  auto phase = session->find("[data-testid=\"phase\"]");
  ASSERT_OK(phase);
  // It measures the download and the upload through the relay, from the program's origin.
  const auto relayed = [&](const std::string& method, const std::string& path) {
    for (const auto& request : relay.requests()) {
      if (request["method"] == method && request["origin"] == "halvane-app://localhost" &&
          request["path"].get<std::string>().starts_with(path))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return relayed("POST", "/speedtest/null"); }, 180s)) << relay.requests().dump();
  EXPECT_TRUE(relayed("GET", "/speedtest/250mb.bin")) << relay.requests().dump();
  auto download = session->find("[data-result=\"Download\"]");
  ASSERT_OK(download);
  auto figure = session->text(*download);
  ASSERT_OK(figure);
  EXPECT_GT(std::atof(figure->c_str()), 0.0) << *figure;
  steps.take("speed-test-run");

  // Disconnect from the tray menu: its first item is the window's, then "Disconnect".
  auto menu = open_tray_menu(display.name(), *icon);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(press_keys(display.name(), {"Down", "Down", "Return"}));
  ASSERT_TRUE(eventually([] { return tunnels().empty(); })) << winsim_state("network.json").dump(1);
  tab = session->find("[data-tab=\"Dashboard\"]");
  ASSERT_OK(tab);
  ASSERT_OK(session->click(*tab));
  ASSERT_OK(session->find("[data-state=\"disconnected\"]", 60s));
  // The kill switch stays on without the tunnel: its rules remain.
  EXPECT_GT(kill_switch_rules(), 0u) << winsim_state("firewall.json").dump(1);
  steps.take("tray-disconnected");

  // "Exit" is the menu's last item; the program ends and a new start keeps the settings. The
  // daemon runs on and keeps the kill switch in force throughout.
  const OutboundWatch outbound;
  menu = open_tray_menu(display.name(), *icon);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(press_keys(display.name(), {"Up", "Return"}));
  ASSERT_TRUE(eventually([&] { return !testing::wait_for_window(display.name(), "^Halvane$", 1s); }));
  (void)session->end();

  auto again = driver.start_session(program);
  ASSERT_TRUE(again) << again.error().to_string() << driver.output();
  window = testing::wait_for_window(display.name(), "^Halvane$", 60s);
  ASSERT_TRUE(window);
  steps.window(*window);
  // The page connects by itself, and the daemon points the kill switch at the new tunnel: its
  // rules are deleted and added again, now letting the server and the tunnel through.
  ASSERT_OK(again->find("[data-state=\"connected\"]", 60s));
  ASSERT_TRUE(eventually([] {
    const auto server = kill_switch_rule("Allow VPN Server UDP");
    const auto tunnel = kill_switch_rule("Allow VPN Tunnel");
    return kill_switch_rule("Allow Loopback").is_object() && server.is_object() &&
           server["remoteip"] == "10.20.0.2" && tunnel.is_object() && tunnel["localip"] == "10.7.0.2";
  })) << winsim_state("firewall.json").dump(1);
  EXPECT_FALSE(outbound.lifted()) << "a profile let outbound traffic out while the kill switch was on";
  tab = again->find("[data-tab=\"Settings\"]");
  ASSERT_OK(tab);
  ASSERT_OK(again->click(*tab));
  ASSERT_OK(again->wait_for_text("Sprache"));
  expert = again->find("[data-setting=\"expert\"]");
  ASSERT_OK(expert);
  ASSERT_OK(click_scrolling(*again, *expert, display.name(), *window, 1));
  ASSERT_OK(again->find("[data-switch=\"killswitch\"][aria-checked=\"true\"]"));
  steps.take("restarted-settings");
  EXPECT_EQ(backend.requests("POST /api/onboarding").size(), 1u) << backend.requests().dump(1);
}

}  // namespace
}  // namespace halvane
