#pragma once
// Text conversions between the Linux side (UTF-8) and the Windows side (UTF-16).

#include <string>
#include <string_view>
#include <vector>

namespace winsim {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string to_utf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view utf16);

// ASCII case-insensitive comparison, as Windows compares service and image names.
bool iequals(std::string_view a, std::string_view b);
std::string to_lower(std::string_view text);

// The words joined by single spaces, as a command line is echoed back.
std::string join_words(const std::vector<std::string>& words);

}  // namespace winsim
