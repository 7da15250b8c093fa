/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. Each direction has a decoding
 * half, which turns any malformed input into U+FFFD, and an encoding half, which relies on that
 * and checks nothing itself. Bytes go through decode_utf8 and are then split into surrogate pairs
 * where needed; units are paired up first and then go through encode_utf8. No state is kept
 * between calls.
 */
#include "base/utf16.hpp"

namespace halvane::utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing past it; invalid input gives U+FFFD.
char32_t decode_utf8(std::string_view text, size_t& i) {
  // The lead is consumed before any check, so each call advances by at least one byte and the
  // caller's loop ends even on garbage.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  // For E2 82 AC, cp goes 0x2, 0x82, 0x20AC. A byte that is no continuation is left unread and
  // starts the next code point, so E2 'x' gives U+FFFD and then 'x'.
  for (size_t k = 0; k < length; ++k) {
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  // Rejects overlong forms (C0 80 would give 0, below the minimum 0x80), values past the last code
  // point, and surrogates, which UTF-8 may not carry.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void encode_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

String from_utf8(std::string_view text) {
  String out;
  // Enough for any input: no sequence gives more units than it has bytes, as four bytes become two
  // units.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = decode_utf8(text, i);
    if (cp >= 0x10000) {
      // For U+1F600 the offset is 0xF600, whose top ten bits give 0xD83D and low ten bits 0xDE00.
      out += static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(cp);
    }
  }
  return out;
}

std::string to_utf8(StringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    char32_t cp = unit;
    // The bound on i + 1 comes before the reads, so a high surrogate at the very end falls through
    // to the replacement below.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      // The low surrogate is already part of cp; without this step it would be seen again as
      // unpaired.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      cp = kReplacement;
    }
    encode_utf8(cp, out);
  }
  return out;
}

}  // namespace halvane::utf16
