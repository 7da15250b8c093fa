#pragma once
// The tray's picture: a 22x22 RGBA PNG built into the program, the same in every state.

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "webshell/types.hpp"

namespace halvane::gui {

// The PNG file as built in.
std::span<const std::uint8_t> tray_png();

// Decodes a PNG file into RGBA pixels; the decoder's message when it cannot.
Result<webshell::Image> decode_png(std::span<const std::uint8_t> png);

}  // namespace halvane::gui
