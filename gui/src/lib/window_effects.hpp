#pragma once
// The main window's look on Windows: rounded corners, and the backdrop effect that the build of
// Windows offers (the backdrop type from 22523 on, the older Mica attribute from 22000, the
// acrylic accent policy from 17763, nothing before).

#include <cstdint>
#include <optional>

#include "webshell/app.hpp"

namespace halvane::gui {

// The build number of the running Windows (RtlGetVersion); none when it cannot be read.
std::optional<std::uint32_t> windows_build();

// Rounds the corners of `window` and, when `backdrop`, applies the backdrop effect of `build`.
// Failures are ignored; without a native handle nothing is applied.
void apply_window_effects(const webshell::Window& window, std::uint32_t build, bool backdrop);

}  // namespace halvane::gui
