// The Halvane program on a real X server takes a new front end from the stand-in update host:
// the embedded front end's own look for updates (ten seconds after its start) downloads it, the
// window switches to it, a restart serves it again after the start-up check, and the rollback
// button of the new front end brings the embedded one back. The new front end is told apart by
// what the window shows: a magenta page with a green picture (an asset of the update) above a
// cyan "Roll back" button. Pictures of each step are kept in the build folder.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/process.hpp"
#include "ota/file_hash.hpp"
#include "testing/support/child_process.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/ota_server.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Rgb = std::array<int, 3>;

constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kCyan{0, 255, 255};

// The update's launch bundle: the page, and a button that rolls the update back through the
// program's command, as the product's front end does from its developer hooks.
constexpr std::string_view kBundle = R"(
document.body.style.margin = '0';
document.body.style.background = '#ff00ff';
const picture = document.createElement('img');
picture.src = '/assets/mark.svg';
picture.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:120px';
const button = document.createElement('button');
button.textContent = 'Roll back';
button.style.cssText = 'position:fixed;left:0;top:200px;width:100%;height:300px;background:#00ffff;border:0;font-size:32px';
button.addEventListener('click', () => window.__WEBSHELL__.invoke('rollback_frontend_update', {}));
document.getElementById('root').append(picture, button);
)";
constexpr std::string_view kMark =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120"><rect width="120" height="120" fill="#00ff00"/></svg>)";

bool near(Rgb a, Rgb b) { return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 60; }

std::filesystem::path artefact(const std::string& name) { return testing::bin_dir().parent_path() / name; }

// What the window shows at three points: the picture, the page beside it, the button.
struct Look {
  Rgb picture{}, page{}, button{};
  bool shows_update() const { return near(picture, kGreen) && near(page, kMagenta) && near(button, kCyan); }
  bool shows_update_part() const { return near(picture, kGreen) || near(page, kMagenta) || near(button, kCyan); }
};

Result<Look> look(const std::string& display, const std::string& window) {
  auto picture = testing::capture(display, window);
  if (!picture) return std::unexpected(picture.error());
  return Look{picture->at(60, 60), picture->at(300, 100), picture->at(200, 230)};
}

std::string describe(const Result<Look>& seen) {
  if (!seen) return "no picture: " + seen.error().to_string();
  auto rgb = [](Rgb c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
  };
  return "picture " + rgb(seen->picture) + ", page " + rgb(seen->page) + ", button " + rgb(seen->button);
}

// Looks at the window until `done` holds for what it shows (the time-out is only a safety net);
// empty when it did, else what the window showed last.
std::string wait_look(const std::string& display, const std::string& window,
                      const std::function<bool(const Look&)>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Result<Look> seen = fail("not looked");
  while (std::chrono::steady_clock::now() < deadline) {
    seen = look(display, window);
    if (seen && done(*seen)) return "";
    std::this_thread::sleep_for(200ms);
  }
  return "the window showed " + describe(seen);
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(GuiOtaTest, DownloadedFrontEndIsShownKeptOverARestartAndRolledBack) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  box.set_env("DISPLAY", display.name());
  box.use_private_desktop_folders();
  box.set_env("NO_COLOR", "1");
  // The front end's start handshake is logged at debug level.
  box.set_env("HALVANE_LOG", "info,halvanevpn_lib::commands::app=debug");
  box.set_env("HALVANE_GRPC_PORT", std::to_string(testing::free_local_port()));
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);

  testing::OtaServer host(box.root());
  const auto files = box.root() / "host-assets";
  std::filesystem::create_directories(files);
  write(files / "bundle.js", kBundle);
  write(files / "mark.svg", kMark);
  const Json manifest = {
      {"id", "gui-ota-test"},
      {"createdAt", "2026-12-01T00:00:00Z"},
      {"runtimeVersion", "2.0.15"},
      {"launchAsset", {{"key", "bundle"}, {"hash", gui::file_hash(kBundle)}, {"url", host.url("/assets/bundle.js")}}},
      {"assets", Json::array({{{"key", "mark.svg"},
                               {"hash", gui::file_hash(kMark)},
                               {"contentType", "image/svg+xml"},
                               {"url", host.url("/assets/mark.svg")}}})},
      {"extra", {{"expoClient", {{"version", "9.0.0-test"}}}}}};
  host.script({{"manifest", {{"manifest", manifest}}}, {"assets", {{"dir", files.string()}}}});
  box.set_env("HALVANE_OTA_ENDPOINT", host.endpoint());
  // The application update check before it finds no package (a 404) and lets the page go on.
  box.set_env("HALVANE_UPDATE_ENDPOINT", host.url("/no-package"));
  const auto stored = box.root() / "AppData" / "com.halvane.app" / "frontend";

  {
    testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
    auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
    ASSERT_TRUE(window) << "no window \"Halvane\" appeared:\n" << gui.output();
    ASSERT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 50s)) << gui.output();
    auto embedded = look(display.name(), *window);
    ASSERT_TRUE(embedded) << embedded.error().to_string();
    EXPECT_FALSE(embedded->shows_update_part()) << "the embedded front end looks like the update";

    EXPECT_EQ(wait_look(display.name(), *window, &Look::shows_update, 120s), "")
        << "the window never showed the downloaded front end; see gui-ota-downloaded.png\n"
        << gui.output();
    EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-ota-downloaded.png")));
    EXPECT_TRUE(std::filesystem::exists(stored / "9.0.0-test" / "assets" / "mark.svg"));
    EXPECT_EQ(host.stats().at("asset_requests"), 2);
    gui.signal(SIGTERM);
    ASSERT_EQ(gui.wait(), 0) << gui.output();
  }

  // From now on the host offers nothing, so the embedded front end back after the rollback
  // does not fetch the update again.
  host.script({{"manifest", {{"kind", "directive"}}}, {"assets", {{"dir", files.string()}}}});
  testing::ChildProcess gui(testing::bin_dir() / "Halvane-test", {});
  auto window = testing::wait_for_window(display.name(), "^Halvane$", 50s);
  ASSERT_TRUE(window) << "no window \"Halvane\" appeared after the restart:\n" << gui.output();
  EXPECT_EQ(wait_look(display.name(), *window, &Look::shows_update, 50s), "")
      << "the restarted program did not show the downloaded front end; see gui-ota-restarted.png\n"
      << gui.output();
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-ota-restarted.png")));
  EXPECT_EQ(count_of(gui.output(), "[frontend_ready] emit SetConnectionInfo"), 0u) << "the embedded front end ran";

  auto geometry = testing::window_geometry(display.name(), *window);
  ASSERT_TRUE(geometry) << geometry.error().to_string();
  auto clicked = process::run({.program = "xdotool",
                               .args = {"mousemove", std::to_string(geometry->x + 200), std::to_string(geometry->y + 450),
                                        "click", "1"},
                               .env = {{"DISPLAY", display.name()}},
                               .timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(clicked && clicked->exit_code == 0) << "xdotool could not click the button";
  EXPECT_TRUE(gui.wait_for_output("[frontend_ready] emit SetConnectionInfo", 60s))
      << "the embedded front end did not start again after the rollback\n"
      << gui.output();
  EXPECT_EQ(wait_look(display.name(), *window, [](const Look& seen) { return !seen.shows_update_part(); }, 30s), "");
  EXPECT_TRUE(testing::save_screenshot(display.name(), artefact("gui-ota-rolled-back.png")));
  EXPECT_FALSE(std::filesystem::exists(stored)) << "the rollback left the downloaded front end";
}

}  // namespace
}  // namespace halvane
