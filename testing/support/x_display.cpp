/*
 * Starts Xvfb and inspects its windows through command-line tools, xdotool for finding and
 * measuring them and ImageMagick's import for pictures. Each query runs a new process with DISPLAY
 * set to the given name, so no X connection is kept here and window ids travel as text. capture
 * parses a PPM from the tool's standard output into RGB bytes, while save_screenshot lets the tool
 * write the file.
 */
#include "testing/support/x_display.hpp"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/process.hpp"

namespace halvane::testing {

using namespace std::chrono_literals;

namespace {
// A non-zero exit becomes an error that carries the tool's stderr. The program name is copied into
// the request and not moved, because that message still needs it.
Result<process::Output> run_x_tool(const std::string& display, std::string program,
                                   std::vector<std::string> args, std::chrono::milliseconds timeout = 30s) {
  auto out = process::run(
      {.program = program, .args = std::move(args), .env = {{"DISPLAY", display}}, .timeout = timeout});
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) return fail(program + " failed: " + out->stderr_bytes);
  return out;
}

// Reads one header number of a binary PPM picture.
std::optional<int> ppm_number(const std::string& bytes, std::size_t& at) {
  // Skips blanks and comments, which run from "#" to the end of the line. For "P6\n4 2\n255\n",
  // starting at 2, three calls give 4, 2 and 255 and leave the position on the last line break.
  while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
    if (bytes[at] == '#') at = bytes.find('\n', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  std::size_t start = at;
  while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) ++at;
  if (at == start) return std::nullopt;
  return std::stoi(bytes.substr(start, at - start));
}
}  // namespace

// The -noreset option keeps the server from resetting when its last client leaves, which matters
// because the tools connect and go one after another.
VirtualDisplay::VirtualDisplay(int width, int height) {
  // -displayfd picks a free display number and prints it once the server accepts clients.
  server_ = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                std::to_string(width) + "x" + std::to_string(height) + "x24",
                                                "-nolisten", "tcp", "-noreset"});
  // Its messages share the output: the display number is the line of digits alone.
  auto number = [](const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // Reaching the end of the text while reading a line means its line break has not arrived
      // yet. Without that test, a "9" read from a half-printed "99" would pass for the display
      // number.
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !lines.eof())
        return line;
    }
    return std::string();
  };
  if (!server_->wait_for([&](const std::string& output) { return !number(output).empty(); }, 30s)) {
    throw std::runtime_error("Xvfb did not start: " + server_->output());
  }
  name_ = ":" + number(server_->output());
}

std::array<int, 3> Picture::at(int x, int y) const {
  // Pixels lie row by row: at width 4, x 1 and y 2 give (2 * 4 + 1) * 3 = 27, so bytes 27 to 29.
  // Both coordinates have to lie inside the picture.
  std::size_t i =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<std::string> wait_for_window(const std::string& display, const std::string& name_pattern,
                                           std::chrono::seconds timeout) {
  // A search fails outright when a window it looks at goes away meanwhile (a tooltip, a menu, a
  // window of the program's start), so it is asked again until the time is up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches at least once, even with a timeout of zero. xdotool also exits with an error when
  // nothing matches, so a failed search just means not yet.
  do {
    auto out = run_x_tool(display, "xdotool", {"search", "--onlyvisible", "--name", name_pattern}, 10s);
    if (out && !out->timed_out) {
      // The tool prints one id a line and the first is taken; without a line break the whole
      // output is used.
      std::string id = out->stdout_bytes.substr(0, out->stdout_bytes.find('\n'));
      if (!id.empty()) return id;
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

Result<WindowGeometry> window_geometry(const std::string& display, const std::string& window) {
  auto out = run_x_tool(display, "xdotool", {"getwindowgeometry", "--shell", window});
  if (!out) return std::unexpected(out.error());
  WindowGeometry geometry;
  std::istringstream lines(out->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // For "WIDTH=800" the sign is at 5 and the number is read from 6. Other keys are ignored, and
    // a key that is not printed leaves its field at 0.
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") geometry.x = value;
    if (key == "Y") geometry.y = value;
    if (key == "WIDTH") geometry.width = value;
    if (key == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

Result<Picture> capture(const std::string& display, const std::string& window) {
  auto out = run_x_tool(display, "import", {"-window", window, "-depth", "8", "ppm:-"});
  if (!out) return std::unexpected(out.error());
  const std::string& bytes = out->stdout_bytes;
  if (!bytes.starts_with("P6")) return fail("import did not write a PPM picture");
  // Steps over the two bytes of "P6"; the three reads that follow share this position, so their
  // order has to be that of the header.
  std::size_t at = 2;
  auto width = ppm_number(bytes, at);
  auto height = ppm_number(bytes, at);
  auto max = ppm_number(bytes, at);
  if (!width || !height || !max || *max != 255) return fail("unexpected PPM header");
  // Exactly one blank separates the header from the pixels. Skipping more would eat pixel bytes
  // that happen to equal a blank or a line break.
  ++at;
  // Widened before multiplying so that a large picture cannot overflow int; 1280 by 800 needs
  // 3072000 bytes.
  std::size_t size = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 3;
  if (bytes.size() < at + size) return fail("short PPM picture");
  Picture picture{*width, *height, {}};
  picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return picture;
}

Status save_screenshot(const std::string& display, const std::filesystem::path& file, const std::string& window) {
  // ImageMagick chooses the format from the ending of the file name, so a PNG needs ".png".
  auto out = run_x_tool(display, "import", {"-window", window, file.string()});
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace halvane::testing
