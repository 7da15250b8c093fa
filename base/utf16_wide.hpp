#pragma once
// The UTF-16 conversions for text in the Windows API's own character type, WCHAR, whichever
// 16-bit type its headers make it: char16_t in the stand-in, wchar_t with MinGW.

#include <string>
#include <string_view>

#include "base/utf16.hpp"

namespace halvane::utf16 {

template <class Unit>
  requires(sizeof(Unit) == 2)
std::string to_utf8_from(std::basic_string_view<Unit> text) {
  return to_utf8(StringView(reinterpret_cast<const Unit*>(text.data()), text.size()));
}

// Text up to its terminating NUL; empty for NULL.
template <class Unit>
  requires(sizeof(Unit) == 2)
std::string to_utf8_from(const Unit* text) {
  return text == nullptr ? std::string() : to_utf8_from(std::basic_string_view<Unit>(text));
}

template <class Unit>
  requires(sizeof(Unit) == 2)
std::basic_string<Unit> from_utf8_as(std::string_view text) {
  const String units = from_utf8(text);
  return std::basic_string<Unit>(units.begin(), units.end());
}

}  // namespace halvane::utf16
