#pragma once
// A private X server (Xvfb) for tests and benchmarks that open real windows, and what they need
// to look at those windows: finding one by name, its geometry, and pictures of the screen.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "testing/support/child_process.hpp"

namespace halvane::testing {

class VirtualDisplay {
 public:
  // Starts Xvfb on a free display number with one screen of that size; throws when it cannot.
  explicit VirtualDisplay(int width = 1280, int height = 800);
  const std::string& name() const { return name_; }  // ":N", for DISPLAY

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// An RGB picture, 3 bytes a pixel, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const;
};

// The id of the first visible window whose name matches the regular expression, waiting for it.
std::optional<std::string> wait_for_window(const std::string& display, const std::string& name_pattern,
                                           std::chrono::seconds timeout);
Result<WindowGeometry> window_geometry(const std::string& display, const std::string& window);
// A picture of one window, or of the whole screen for "root" (ImageMagick's `import`).
Result<Picture> capture(const std::string& display, const std::string& window);
// Saves a picture of the whole screen, or of one window, as a PNG file.
Status save_screenshot(const std::string& display, const std::filesystem::path& file,
                       const std::string& window = "root");

}  // namespace halvane::testing
