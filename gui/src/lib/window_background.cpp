/*
 * Reads the colour kept in the settings store and sets it on the window "main". A store that does
 * not open, a value that is missing or no string, and malformed text all end in the dark colour.
 */
#include "lib/window_background.hpp"

#include <string>

#include "settings/settings_store.hpp"

namespace halvane::gui {

namespace {
// Builds the value digit by digit in base 16: "0d" gives 0, then 0 * 16 + 13 = 13. The caller
// passes two digits, so the result is at most 255 and fits the byte.
std::optional<std::uint8_t> hex_byte(std::string_view two) {
  int value = 0;
  for (char c : two) {
    value *= 16;
    if (c >= '0' && c <= '9') value += c - '0';
    else if (c >= 'a' && c <= 'f') value += c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value += c - 'A' + 10;
    else return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

webshell::Rgba kept_background(const webshell::AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return kDarkBackground;
  auto value = (*store)->get(std::string(kWindowBackgroundKey));
  if (!value || !value->is_string()) return kDarkBackground;
  return parse_background(value->get<std::string>()).value_or(kDarkBackground);
}
}  // namespace

std::optional<webshell::Rgba> parse_background(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  auto red = hex_byte(text.substr(1, 2));
  auto green = hex_byte(text.substr(3, 2));
  auto blue = hex_byte(text.substr(5, 2));
  if (!red || !green || !blue) return std::nullopt;
  return webshell::Rgba{*red, *green, *blue, 0xff};
}

void paint_window_background(const webshell::AppHandle& app) {
  if (auto main = app.get_window("main")) (void)main->set_background_color(kept_background(app));
}

}  // namespace halvane::gui
