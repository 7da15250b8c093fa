#pragma once
// What the program set on its windows through the Desktop Window Manager and user32, in
// <state>/window_attributes.json, in call order:
//   {"writes": [{"hwnd": 65536, "function": "DwmSetWindowAttribute", "attribute": 33, "value": 2},
//               {"hwnd": 65536, "function": "SetWindowCompositionAttribute", "attribute": 19,
//                "accent": {"state": 4, "flags": 0, "gradient_color": 3356037650, "animation_id": 0}}]}
// A test reads the writes back to see which effects a window got.

#include <cstdint>
#include <vector>

#include "winsim/store.hpp"

namespace winsim {

inline constexpr std::string_view kWindowAttributesFile = "window_attributes.json";

// Appends one write (an object as above, without "hwnd") for the window `hwnd`.
Outcome<void> record_window_write(std::uintptr_t hwnd, Json write);

// Every write so far, in order.
Outcome<std::vector<Json>> window_writes();

}  // namespace winsim
