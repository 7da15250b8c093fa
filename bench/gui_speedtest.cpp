// The speed test in the real window of the Halvane program against the stand-in relay limited to
// 100 Mbit/s each way: the download and upload figures the page shows, over a few runs, beside
// the rate. Goal: each within 10% of the rate. Needs 127.0.0.1:4711 free (the test build's
// backend port).

#include <algorithm>
#include <cstdio>
#include <vector>

#include "testing/support/speedtest_window.hpp"
#include "testing/support/webdriver.hpp"

int main() {
  using halvane::testing::run_speed_test_in_window;
  constexpr double kRateMbit = 100;
  constexpr int kRuns = 3;
  std::vector<double> downloads, uploads;
  for (int run = 0; run < kRuns; ++run) {
    auto figures = run_speed_test_in_window(
        kRateMbit, halvane::testing::artefact_dir("bench_gui_speedtest") / ("run-" + std::to_string(run) + ".png"));
    if (!figures) {
      std::fprintf(stderr, "run %d: %s\n", run, figures.error().to_string().c_str());
      return 1;
    }
    std::printf("run %d: download %.1f Mbit/s, upload %.1f Mbit/s (%d uploads, %d preflights)\n", run,
                figures->download_mbit, figures->upload_mbit, figures->uploads, figures->preflights);
    downloads.push_back(figures->download_mbit);
    uploads.push_back(figures->upload_mbit);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double download = median(downloads), upload = median(uploads);
  std::printf("relay rate %.0f Mbit/s | download median %.1f Mbit/s (%.1f%% of it) | upload median %.1f Mbit/s "
              "(%.1f%% of it) | goal: each within 10%%\n",
              kRateMbit, download, 100 * download / kRateMbit, upload, 100 * upload / kRateMbit);
  return 0;
}
