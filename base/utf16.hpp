#pragma once
// Conversions between UTF-8 and the UTF-16 text of the Windows API. Invalid
// input never fails: unpaired surrogates and invalid bytes become U+FFFD.

#include <string>
#include <string_view>

namespace halvane::utf16 {

std::string to_utf8(std::u16string_view text);
std::u16string from_utf8(std::string_view text);

}  // namespace halvane::utf16
