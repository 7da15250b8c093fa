#pragma once
// The program's own question (a native message dialog of two buttons, the affirmative one last)
// answered as a user would: a click on one of its buttons through the X server.

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace halvane::testing {

// Waits for the visible window titled `title` on `display` and clicks its last button (`yes`) or
// its first; then waits until the window is gone.
Status answer_question(const std::string& display, const std::string& title, bool yes,
                       std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace halvane::testing
