#pragma once
// The main window's colour before its page has drawn. The page keeps the background it shows under
// the settings key "window_background" ("#rrggbb"), so the window opens in it, not in the desktop's
// window colour followed by the web view's white; without a kept colour, the dark theme's.

#include <optional>
#include <string_view>

#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr std::string_view kWindowBackgroundKey = "window_background";
// The page's dark background, its theme until the user picks another.
inline constexpr webshell::Rgba kDarkBackground{0x06, 0x08, 0x0d, 0xff};

// "#rrggbb" (either letter case) as an opaque colour; none for any other text.
std::optional<webshell::Rgba> parse_background(std::string_view text);

// Gives the window "main" the kept background, else the dark one. Failures are ignored: the window
// then shows its usual colours until the page draws.
void paint_window_background(const webshell::AppHandle& app);

}  // namespace halvane::gui
