#pragma once
// Texts quoted for log lines and messages the way a debug view writes them.

#include <string>
#include <string_view>

namespace halvane {

// `text` in double quotes, with double quotes, backslashes and control
// characters escaped ("C:\\Tools\\x.exe", "a\"b", "\u{1b}").
std::string quote_text(std::string_view text);
// One character (its UTF-8 bytes) in single quotes, escaped the same way, with
// single quotes escaped instead of double ones.
std::string quote_char(std::string_view utf8_char);

}  // namespace halvane
