#pragma once
// Plain records shared by the framework, its backends and the program: geometry, window settings,
// the tray and its menu, and what a tray reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvane::webshell {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

struct Rect {
  Position position;
  Size size;
  bool operator==(const Rect&) const = default;
};

// One monitor of the display: its area in the virtual screen (physical pixels) and its scale.
struct Monitor {
  Rect area;
  double scale = 1.0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// A colour, 8 bits a channel.
struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;
};

// One window that the application configuration creates at start-up. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // start URL
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool drag_drop = true;
};

// An RGBA image, 4 bytes a pixel, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// One entry of a menu: an item with an id, a separator, or a submenu holding `items`.
struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<MenuEntry> items;  // Submenu only
  bool operator==(const MenuEntry&) const = default;
};
using Menu = std::vector<MenuEntry>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

// What a tray icon reports: a click with the pointer position and the icon's rectangle, or the
// pointer entering or leaving it.
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  Position pointer;
  Rect icon;
};

// A modal message box. `buttons` are the labels in order; the answer is the index of the chosen
// one, or none when the box was closed without a choice.
struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons{"OK"};
  std::optional<std::string> parent;  // label of the window it belongs to; none: free-standing
};

// A desktop notification; `icon` is an image file, empty for none.
struct Notification {
  std::string title;
  std::string body;
  std::string icon;
};

}  // namespace halvane::webshell
