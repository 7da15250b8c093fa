// The Halvane program on a real X server driven as a user would through WebKitGTK's WebDriver: the
// driver starts Halvane-test itself beside the stand-in provider backend, and the test clicks in
// its window and reads what the page shows. The speed test runs in the window against the stand-in
// relay, which the backend's port passes on to, as the test build's relay URL lies there.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "testing/support/control_client.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/speedtest_relay.hpp"
#include "testing/support/webdriver.hpp"
#include "testing/support/x_display.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// A private desktop for the program on its own X server, with no daemon on its control port.
void use_private_desktop(testing::Sandbox& box, const testing::VirtualDisplay& display) {
  box.set_env("DISPLAY", display.name());
  box.use_private_desktop_folders();
  box.set_env("NO_COLOR", "1");
  box.set_env("HALVANE_GRPC_PORT", std::to_string(testing::free_local_port()));
}

TEST(GuiWebDriverTest, AClickOnATabShowsItsScreen) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  use_private_desktop(box, display);
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort);
  testing::WebDriver driver;
  const auto artefacts = testing::artefact_dir("gui_webdriver");

  auto session = driver.start_session(testing::bin_dir() / "Halvane-test");
  ASSERT_TRUE(session) << session.error().to_string() << "\n" << driver.output();
  ASSERT_TRUE(session->find("[data-tab='Dashboard'][aria-selected='true']", 60s));
  auto before = session->page_text();
  ASSERT_TRUE(before) << before.error().to_string();
  ASSERT_TRUE(session->screenshot(artefacts / "dashboard.png"));

  auto tab = session->find("[data-tab='About'], [aria-label='About Page']");
  ASSERT_TRUE(tab) << tab.error().to_string();
  ASSERT_TRUE(session->click(*tab));
  auto shown = session->wait_for_text("2.0.15");
  ASSERT_TRUE(session->screenshot(artefacts / "about.png"));
  ASSERT_TRUE(shown) << shown.error().to_string();
  auto after = session->page_text();
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_NE(*after, *before);
  auto ended = session->end();
  EXPECT_TRUE(ended) << ended.error().to_string() << "\n" << driver.output();
}

// The rate the relay allows each way, and how near the page's figures must come to it.
constexpr double kRateMbit = 100;
constexpr double kTolerance = 0.10;

TEST(GuiWebDriverTest, SpeedTestInTheWindowMeasuresTheRelaysRate) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  use_private_desktop(box, display);
  testing::SpeedtestRelay relay(kRateMbit);
  testing::ProviderBackend backend(box.root() / "backend", testing::kTestBuildBackendPort, relay.port());
  testing::WebDriver driver;
  const auto artefacts = testing::artefact_dir("gui_speedtest");

  auto session = driver.start_session(testing::bin_dir() / "Halvane-test");
  ASSERT_TRUE(session) << session.error().to_string() << "\n" << driver.output();
  auto tab = session->find("[data-tab='SpeedTest']", 60s);
  ASSERT_TRUE(tab) << tab.error().to_string();
  ASSERT_TRUE(session->click(*tab));
  auto play = session->find("[data-testid='speedtest-button'][aria-label='play']");
  ASSERT_TRUE(play) << play.error().to_string();
  ASSERT_TRUE(session->click(*play));

  // Ten seconds of download, ten of upload, then the ping; the button shows play again at the end.
  auto upload = session->find("[data-result='Upload']");
  ASSERT_TRUE(upload) << upload.error().to_string();
  std::string upload_text = "--";
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (upload_text == "--" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    auto shown = session->text(*upload);
    ASSERT_TRUE(shown) << shown.error().to_string();
    upload_text = *shown;
  }
  ASSERT_NE(upload_text, "--") << "the upload never ended:\n" << driver.output();
  EXPECT_TRUE(session->find("[data-testid='speedtest-button'][aria-label='play']", 60s)) << "the run never ended";
  ASSERT_TRUE(session->screenshot(artefacts / "speedtest-result.png"));
  auto download = session->find("[data-result='Download']");
  ASSERT_TRUE(download) << download.error().to_string();
  auto download_text = session->text(*download);
  ASSERT_TRUE(download_text) << download_text.error().to_string();

  const double download_mbit = std::stod(*download_text);
  const double upload_mbit = std::stod(upload_text);
  std::printf("speed test in the window against %.0f Mbit/s: download %.1f Mbit/s, upload %.1f Mbit/s\n", kRateMbit,
              download_mbit, upload_mbit);
  EXPECT_NEAR(download_mbit, kRateMbit, kRateMbit * kTolerance);
  EXPECT_NEAR(upload_mbit, kRateMbit, kRateMbit * kTolerance);

  // The page's own fetch went across origins: the relay saw the upload's preflight from the app.
  bool preflight = false;
  // The page makes every request's URL unique, so the engine's preflight cache never matches.
  int options = 0, posts = 0;
  for (const auto& request : relay.requests()) {
    options += request.at("method") == "OPTIONS";
    posts += request.at("method") == "POST";
    preflight = preflight || (request.at("method") == "OPTIONS" &&
                              request.at("path").get<std::string>().starts_with("/speedtest/null") &&
                              request.at("origin") == "halvane-app://localhost");
  }
  EXPECT_TRUE(preflight);
  std::printf("the relay saw %d uploads and %d preflights\n", posts, options);
}

}  // namespace
}  // namespace halvane
