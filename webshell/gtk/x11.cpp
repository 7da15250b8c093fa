/*
 * Reads the X id of a GdkWindow as a plain integer; null or non-X11 windows give nothing.
 */
#include <gdk/gdkx.h>

#include <cstdint>
#include <optional>

namespace halvane::webshell {

std::optional<std::uintptr_t> x11_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(window));
}

}  // namespace halvane::webshell
