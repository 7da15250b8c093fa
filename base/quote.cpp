/*
 * Builds quoted text in one pass over the bytes, escaping only the quote that encloses it.
 */
#include "base/quote.hpp"

#include <fmt/format.h>

namespace halvane {
namespace {

std::string escape(std::string_view text, char quote) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\0') {
      out += "\\0";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string quote_text(std::string_view text) { return "\"" + escape(text, '"') + "\""; }
std::string quote_char(std::string_view utf8_char) { return "'" + escape(utf8_char, '\'') + "'"; }

}  // namespace halvane
