// The speed test in the real window of the Halvane program, pressed through WebKitGTK's WebDriver
// as a user would, against the stand-in relay limited to 100 Mbit/s each way: the run ends with
// both figures shown, never above what the relay lets through, and the page's own fetch crossed
// origins (the relay saw the upload's preflight from the program). How near the figures come to
// the rate depends on the engine getting the processors: bench_gui_speedtest measures it.

#include <gtest/gtest.h>

#include "testing/support/speedtest_window.hpp"
#include "testing/support/webdriver.hpp"

namespace halvane {
namespace {

constexpr double kRateMbit = 100;

TEST(GuiSpeedTestTest, SpeedTestInTheWindowMeasuresWithinTheRelaysRate) {
  auto figures =
      testing::run_speed_test_in_window(kRateMbit, testing::artefact_dir("gui_speedtest") / "speedtest-result.png");
  ASSERT_TRUE(figures) << figures.error().to_string();
  // A megabit is 10^6 bits: a page that counted bytes or binary units would leave these bounds.
  EXPECT_GT(figures->download_mbit, 0);
  EXPECT_LE(figures->download_mbit, kRateMbit * 1.1);
  EXPECT_GT(figures->upload_mbit, 0);
  EXPECT_LE(figures->upload_mbit, kRateMbit * 1.1);
  EXPECT_TRUE(figures->preflight_from_app);
}

}  // namespace
}  // namespace halvane
