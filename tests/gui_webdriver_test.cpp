// The Halvane program on a real X server driven as a user would through WebKitGTK's WebDriver: the
// driver starts Halvane-test itself beside the stand-in provider backend, and the test clicks in
// its window and reads what the page shows.

#include <gtest/gtest.h>

#include "testing/support/control_client.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/webdriver.hpp"
#include "testing/support/x_display.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

TEST(GuiWebDriverTest, AClickOnATabShowsItsScreen) {
  testing::Sandbox box;
  testing::VirtualDisplay display;
  box.set_env("DISPLAY", display.name());
  box.use_private_desktop_folders();
  box.set_env("NO_COLOR", "1");
  box.set_env("HALVANE_GRPC_PORT", std::to_string(testing::free_local_port()));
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

}  // namespace
}  // namespace halvane
