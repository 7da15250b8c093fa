#pragma once
// Conversions between UTF-8 and the UTF-16 text of the Windows API. Invalid
// input never fails: unpaired surrogates and invalid bytes become U+FFFD.

#include <string>
#include <string_view>
#include <type_traits>

namespace halvane::utf16 {

// One unit of the Windows API's text (its WCHAR): wchar_t where that has 16
// bits, as on Windows; char16_t elsewhere, as in the stand-in.
using Unit = std::conditional_t<sizeof(wchar_t) == 2, wchar_t, char16_t>;
using String = std::basic_string<Unit>;
using StringView = std::basic_string_view<Unit>;

std::string to_utf8(StringView text);
String from_utf8(std::string_view text);

}  // namespace halvane::utf16
