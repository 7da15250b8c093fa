/*
 * Places, sizes, shows and hides the window "main" and reports the tray's geometry to the page.
 * Page values are logical and are multiplied by the window's scale on the way in; physical values
 * are divided by it on the way out, with the saturating conversions guarding the casts.
 * show_tray_window and set_tray_mode both leave placement to position_tray_window, which reads the
 * tray mode flag from AppState, so the flag has to be set before them. Most window calls are best
 * effort, and their results are dropped on purpose with a void cast.
 */
#include "tray/tray_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "settings/settings_store.hpp"
#include "tray/tray_menu.hpp"

namespace halvane::gui {

namespace {
using webshell::Monitor;
using webshell::Position;
using webshell::Rect;
using webshell::Size;

constexpr std::string_view kTrayModeKey = "tray_mode_enabled";

// An unreadable scale counts as 1.0, which makes logical and physical pixels the same.
double scale_of(const webshell::Window& window) { return window.scale_factor().value_or(1.0); }

// A physical size the framework takes, from a floating-point one.
int pixels(double value) {
  // Capped at the largest int before the cast, since a saturated unsigned value can be about twice
  // what an int holds.
  return static_cast<int>(std::min<std::uint32_t>(saturate_u32(value), std::numeric_limits<int>::max()));
}
// At scale 2 a logical 400x550 becomes 800x1100.
Size physical_size(std::uint32_t width, std::uint32_t height, double scale) {
  return Size{pixels(width * scale), pixels(height * scale)};
}

// The pointer refers into the caller's vector and is valid as long as that vector is; null when no
// monitor is primary.
const Monitor* primary_of(const std::vector<Monitor>& monitors) {
  auto found = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  return found == monitors.end() ? nullptr : &*found;
}

// The monitor that holds the point, or `fallback`.
const Monitor& monitor_at(const std::vector<Monitor>& monitors, Position point, const Monitor& fallback) {
  for (const Monitor& m : monitors) {
    const Rect& a = m.area;
    // The right and lower edges are exclusive, so x = 1920 belongs to the monitor that starts
    // there and not to one spanning 0 to 1919.
    if (point.x >= a.position.x && point.x < a.position.x + a.size.width && point.y >= a.position.y &&
        point.y < a.position.y + a.size.height) {
      return m;
    }
  }
  return fallback;
}
}  // namespace

std::int32_t saturate_i32(double value) {
  // NaN fails every ordered comparison and would slip past both bounds below into a cast with
  // undefined behaviour, so it is tested first.
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t saturate_u32(double value) {
  // Negative values become 0 here, because casting them to an unsigned type is undefined once they
  // reach -1.
  if (std::isnan(value) || value <= 0) return 0;
  value = std::trunc(value);
  if (value >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

webshell::Json to_json(const TrayInfo& info) {
  webshell::Json tray = webshell::Json::object();
  tray["x"] = info.tray.x;
  tray["y"] = info.tray.y;
  tray["width"] = info.tray.width;
  tray["height"] = info.tray.height;
  webshell::Json screen = webshell::Json::object();
  screen["width"] = info.screen.width;
  screen["height"] = info.screen.height;
  webshell::Json out = webshell::Json::object();
  out["tray"] = std::move(tray);
  out["screen"] = std::move(screen);
  out["taskbar_position"] = info.taskbar_position;
  return out;
}

Position tray_window_position(const Rect& tray, Size window, Size screen) {
  // Widened to 64 bits so that the sums below cannot overflow; the result is brought back into
  // range at the end.
  const std::int64_t tray_x = tray.position.x, tray_y = tray.position.y;
  std::int64_t y = 0;
  // The icon's top edge decides, and exactly half counts as the upper part: at y = 540 on a height
  // of 1080 the window goes below, at 540 + 24 + 50 = 614.
  if (tray_y > screen.height / 2) {
    // A tall window is held at the top margin: 1050 - 1100 - 50 = -100 is raised to 10.
    y = std::max<std::int64_t>(tray_y - window.height - kTrayGap, kScreenMargin);
  } else {
    y = tray_y + tray.size.height + kTrayGap;
  }
  // Centres the window on the icon, then keeps the left margin: an icon at 20, 24 wide, with a 350
  // wide window gives 20 + 12 - 175 = -143, raised to 10.
  std::int64_t x = std::max<std::int64_t>(tray_x + tray.size.width / 2 - window.width / 2, kScreenMargin);
  // On a screen narrower than the window and both margins, the right edge wins.
  x = std::min<std::int64_t>(x, std::int64_t{screen.width} - window.width - kScreenMargin);
  return Position{saturate_i32(static_cast<double>(x)), saturate_i32(static_cast<double>(y))};
}

Status position_tray_window(const webshell::AppHandle& app) {
  // Success, not an error, so callers need not check the mode themselves.
  if (!app_state(app).is_tray_mode()) return {};
  auto main = app.get_window("main");
  if (!main) return fail("Main window not found");
  auto tray = find_main_tray(app);
  if (!tray) return fail("Tray icon not found");
  auto rect = tray->rect();
  if (!rect) return fail("Failed to get tray rect", rect.error());
  // The query can succeed and still have no rectangle, which is a case apart from the failed query
  // above.
  if (!*rect) return fail("Tray rect not available");
  auto size = main->outer_size();
  if (!size) return fail("Failed to get window size", size.error());
  auto monitor = app.primary_monitor();
  if (!monitor) return fail("Failed to get monitor", monitor.error());
  if (!*monitor) return fail("No primary monitor");
  Position place = tray_window_position(**rect, *size, (*monitor)->area.size);
  if (auto moved = main->set_position(place); !moved) return fail("Failed to set window position", moved.error());
  return {};
}

Result<TrayInfo> get_tray_info(const webshell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return fail("Main window not found");
  const double scale = scale_of(*main);
  auto monitors = app.monitors();
  if (!monitors) return fail("Failed to get monitor", monitors.error());
  const Monitor* primary = primary_of(*monitors);
  if (primary == nullptr) return fail("No primary monitor");

  TrayInfo info;
  info.screen = ScreenSize{saturate_u32(primary->area.size.width / scale),
                           saturate_u32(primary->area.size.height / scale)};
  info.taskbar_position = "bottom";
  // A missing icon, a failed query and an absent rectangle are all tolerated: the tray stays all
  // zeros and the position stays "bottom".
  std::optional<Rect> icon;
  if (auto tray = find_main_tray(app)) {
    if (auto rect = tray->rect(); rect) icon = *rect;
  }
  if (icon) {
    info.tray = TrayRect{saturate_i32(icon->position.x / scale), saturate_i32(icon->position.y / scale),
                         saturate_u32(icon->size.width / scale), saturate_u32(icon->size.height / scale)};
    // The icon's middle against the middle of the screen it sits on.
    const std::int64_t middle2 = 2 * std::int64_t{icon->position.y} + icon->size.height;
    Position centre{icon->position.x + icon->size.width / 2, icon->position.y + icon->size.height / 2};
    // An icon whose centre lies on none of the monitors is judged against the primary one.
    const Rect& screen = monitor_at(*monitors, centre, *primary).area;
    if (middle2 < 2 * std::int64_t{screen.position.y} + screen.size.height) info.taskbar_position = "top";
  }
  return info;
}

Status show_tray_window(const webshell::AppHandle& app, const TrayWindowConfig& config) {
  std::uint32_t width = config.width.value_or(kTrayWindowWidth);
  std::uint32_t height = config.height.value_or(kTrayWindowHeight);
  auto main = app.get_window("main");
  std::optional<Monitor> monitor;
  // Without a window or a primary monitor the limits stay at the largest value, so just the lower
  // bound has an effect.
  std::uint32_t max_width = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_height = max_width;
  if (main) {
    const double scale = scale_of(*main);
    if (auto primary = app.primary_monitor(); primary && *primary) {
      monitor = **primary;
      max_width = saturate_u32(monitor->area.size.width / scale);
      max_height = saturate_u32(monitor->area.size.height / scale);
    }
  }
  // A screen smaller than the least tray window takes the window at its own size, at its origin.
  bool screen_too_small = false;
  if (!config.force.value_or(false)) {
    screen_too_small = max_width < kTrayWindowWidth || max_height < kTrayWindowHeight;
    // The least size is applied first and the screen last, so the screen wins: on a height of 480,
    // 550 becomes 480.
    width = std::min(std::max(width, kTrayWindowWidth), max_width);
    height = std::min(std::max(height, kTrayWindowHeight), max_height);
  }
  AppState& state = app_state(app);
  // Kept as given, before clamping, and before the window is shown and focused. It is also kept
  // when there is no window.
  state.set_tray_window_config(config);
  if (!main) return {};

  (void)main->set_always_on_top(config.hide_on_blur == false);
  const double scale = scale_of(*main);
  const bool tray_mode = state.is_tray_mode();
  // An earlier show in tray mode pinned the least and greatest size to one value. Both limits are
  // lifted before the resize, which they could otherwise block, and are pinned to the new size
  // afterwards.
  if (tray_mode) {
    (void)main->set_min_size(std::nullopt);
    (void)main->set_max_size(std::nullopt);
  }
  const Size size = physical_size(width, height, scale);
  (void)main->set_size(size);
  if (tray_mode) {
    (void)main->set_min_size(size);
    (void)main->set_max_size(size);
  }

  // One coordinate is enough to place the window by hand, and the other then counts as 0: x = 40
  // alone gives (40, 0). The icon's place is used when neither is given and the screen is large
  // enough.
  if (config.x || config.y) {
    (void)main->set_position(Position{saturate_i32(config.x.value_or(0) * scale), saturate_i32(config.y.value_or(0) * scale)});
  } else if (screen_too_small && monitor) {
    (void)main->set_position(monitor->area.position);
  } else {
    (void)position_tray_window(app);
  }
  (void)main->unminimize();
  // From here on failures are reported, since a window that is sized but not visible is of no use
  // to the page.
  if (auto shown = main->show(); !shown) return fail("Failed to show window", shown.error());
  if (auto focused = main->set_focus(); !focused) return fail("Failed to focus window", focused.error());
  return {};
}

Status hide_tray_window(const webshell::AppHandle& app) {
  if (auto main = app.get_window("main")) {
    (void)main->set_always_on_top(false);
    // Returns before the reset below, so a window that could not be hidden keeps its
    // configuration.
    if (auto hidden = main->hide(); !hidden) return fail("Failed to hide window", hidden.error());
  }
  app_state(app).set_tray_window_config(TrayWindowConfig{});
  return {};
}

Status set_tray_mode(const webshell::AppHandle& app, bool enabled) {
  // Set first because position_tray_window reads it further down. A store failure then returns
  // with the flag already switched and the window not reshaped.
  app_state(app).set_tray_mode_flag(enabled);
  auto store = open_settings_store(app);
  if (!store) return fail("Failed to open store", store.error());
  (*store)->set(std::string(kTrayModeKey), webshell::Json(enabled));
  if (auto saved = (*store)->save(); !saved) return fail("Failed to save store", saved.error());

  auto main = app.get_window("main");
  // The mode is already kept by now, so a program without the window still succeeds.
  if (!main) return {};
  (void)main->set_decorations(false);
  (void)main->set_resizable(false);
  // Entering pins the window to the size it has at that moment. Leaving lifts the upper limit and
  // sets the least size from logical pixels, so 360x600 at scale 2 becomes 720x1200.
  if (enabled) {
    if (auto size = main->outer_size()) {
      (void)main->set_min_size(*size);
      (void)main->set_max_size(*size);
    }
    (void)position_tray_window(app);
  } else {
    // Back to an ordinary window, which the taskbar shows again.
    (void)main->set_skip_taskbar(false);
    (void)main->set_min_size(physical_size(kWindowMinWidth, kWindowMinHeight, scale_of(*main)));
    (void)main->set_max_size(std::nullopt);
    (void)main->center();
    (void)main->show();
  }
  (void)main->show();
  (void)main->set_focus();
  (void)main->eval("location.reload()");
  return {};
}

}  // namespace halvane::gui
