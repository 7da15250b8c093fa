/*
 * Finds a dialog by its title, works out a point on the wanted button from the window's geometry,
 * clicks there with xdotool and polls until the dialog is gone. The window id from the first wait
 * is used for the geometry and both closing checks, so a different window with the same title does
 * not count as this one. Each failure returns a Status naming its step.
 */
#include "testing/support/question_dialog.hpp"

#include <thread>

#include "base/process.hpp"
#include "testing/support/x_display.hpp"

namespace halvane::testing {

namespace {
// How far inside the dialog's lower corners a click lands on its leftmost or rightmost button.
constexpr int kButtonInset = 24;
}  // namespace

Status answer_question(const std::string& display, const std::string& title, bool yes,
                       std::chrono::seconds timeout) {
  // The anchors ask for the whole title; xdotool reads the name as a regular expression, so
  // special characters in a title keep their pattern meaning.
  const auto window = wait_for_window(display, "^" + title + "$", timeout);
  if (!window) return fail("no question \"" + title + "\" appeared");
  auto geometry = window_geometry(display, *window);
  if (!geometry) return fail("the question's window has no geometry", geometry.error());
  // For a dialog at x 100 and 400 wide, yes clicks at 124 and no at 476.
  const int x = yes ? geometry->x + kButtonInset : geometry->x + geometry->width - kButtonInset;
  const int y = geometry->y + geometry->height - kButtonInset / 2 - 4;
  auto clicked = process::run({.program = "xdotool",
                               .args = {"mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                               .env = {{"DISPLAY", display}},
                               .timeout = std::chrono::seconds(30)});
  if (!clicked || clicked->exit_code != 0) return fail("xdotool could not click the question's button");
  // The closing wait gets a fresh deadline, so a call can last longer than one timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!window_geometry(display, *window)) return {};
    auto shown = process::run({.program = "xdotool",
                               .args = {"search", "--onlyvisible", "--name", "^" + title + "$"},
                               .env = {{"DISPLAY", display}},
                               .timeout = std::chrono::seconds(30)});
    // A hidden window may still have a geometry, so absence from the visible ones also counts as
    // closed. A search that could not run proves nothing and the loop goes on.
    if (shown && shown->stdout_bytes.find(*window) == std::string::npos) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("the question \"" + title + "\" stayed open after the click");
}

}  // namespace halvane::testing
