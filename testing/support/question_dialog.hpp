#pragma once
// The program's own question (a native message dialog of two buttons) answered as a user would: a
// click on one of its buttons through the X server. The program adds the cancelling button first
// and the affirmative one last; GTK draws them across the dialog's foot from right to left in that
// order, so the affirmative button is the leftmost.

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace halvane::testing {

// Waits for the visible window titled `title` on `display` and clicks its affirmative button
// (`yes`) or its cancelling one; then waits until the window is gone.
Status answer_question(const std::string& display, const std::string& title, bool yes,
                       std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace halvane::testing
