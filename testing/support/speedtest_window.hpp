#pragma once
// One run of the speed test in the real window of the test build of the Halvane program, pressed
// through WebKitGTK's WebDriver as a user would, against the stand-in relay limited to a rate each
// way. The test build's relay URL lies on the stand-in backend's port (kTestBuildBackendPort),
// which passes those requests on to the relay; callers hold that port.

#include <filesystem>

#include "base/error.hpp"

namespace halvane::testing {

struct SpeedTestFigures {
  double download_mbit = 0;  // as the page shows them
  double upload_mbit = 0;
  int uploads = 0;     // upload requests the relay received
  int preflights = 0;  // CORS preflights the relay received
  bool preflight_from_app = false;  // one of them came from the program's origin for the upload path
};

// Starts a private X server, the relay at `rate_mbit`, the stand-in backend and the program, opens
// the speed-test tab, presses play and waits for the run's end; saves the result's picture to
// `screenshot`. The error names the step that failed.
Result<SpeedTestFigures> run_speed_test_in_window(double rate_mbit, const std::filesystem::path& screenshot);

}  // namespace halvane::testing
