#pragma once
// Tray mode: the window "main" as a fixed-size panel beside the tray icon. Placement, the shape
// of the window in and out of tray mode, and the tray's and screen's geometry for the page.
// Framework sizes and positions are physical pixels; the page's are logical (physical divided by
// the window's scale factor). Conversions from floating point saturate, and NaN gives 0.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "state/app_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr std::uint32_t kTrayWindowWidth = 350;   // default and least width, logical
inline constexpr std::uint32_t kTrayWindowHeight = 550;
inline constexpr std::uint32_t kWindowMinWidth = 360;    // least size outside tray mode, logical
inline constexpr std::uint32_t kWindowMinHeight = 600;
inline constexpr int kScreenMargin = 10;                 // physical
inline constexpr int kTrayGap = 50;                      // between the window and the icon, physical

// The tray icon's rectangle, logical.
struct TrayRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TrayRect&) const = default;
};
// The primary monitor's size, logical.
struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};
struct TrayInfo {
  TrayRect tray;
  ScreenSize screen;
  std::string taskbar_position;  // "top" or "bottom"
  bool operator==(const TrayInfo&) const = default;
};
// {"tray": {...}, "screen": {...}, "taskbar_position": ...} in that order.
webshell::Json to_json(const TrayInfo& info);

// Truncated toward zero and held in range; NaN gives 0.
std::int32_t saturate_i32(double value);
std::uint32_t saturate_u32(double value);

// Where the window goes beside the icon (physical pixels): above it when the icon sits in the
// lower half of the screen, else below it, kept 10 pixels inside the screen's sides.
webshell::Position tray_window_position(const webshell::Rect& tray, webshell::Size window, webshell::Size screen);

// In tray mode, moves the window beside the tray icon; outside it does nothing.
Status position_tray_window(const webshell::AppHandle& app);

// The tray icon's and primary screen's geometry, and whether the icon sits in the top or the
// bottom half of its screen.
Result<TrayInfo> get_tray_info(const webshell::AppHandle& app);

// Sizes (at least 350x550 within the screen unless forced), places, shows and focuses the window;
// keeps `config` for the focus handling.
Status show_tray_window(const webshell::AppHandle& app, const TrayWindowConfig& config);
// Hides the window and forgets the kept configuration.
Status hide_tray_window(const webshell::AppHandle& app);
// Switches tray mode, keeps it in "tray_mode_enabled", reshapes the window and reloads its page.
Status set_tray_mode(const webshell::AppHandle& app, bool enabled);

}  // namespace halvane::gui
