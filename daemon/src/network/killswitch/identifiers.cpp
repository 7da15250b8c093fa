/*
 * Both exported checks hand their own limit and character set to one shared routine, which tests
 * for emptiness, then for length in bytes, and then walks the text code point by code point. The
 * allowed sets are pure ASCII, so decoding UTF-8 matters for the error text: the first refused
 * character is quoted whole and not as a stray byte.
 */
#include "network/killswitch/identifiers.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLogTarget = "halvane_daemon::network::killswitch::windows";

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The next code point of `text` at `pos` (advancing it); U+FFFD for a byte
// that starts no valid sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The leading one bits of the first byte give the length, and its low bits start the value: for
  // C3 A9 that is 0xC3 & 0x1F = 3.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text consumes one byte, so pos still advances and the
  // loop in check_name ends.
  if (pos + length > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: for C3 A9, (3 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return value;
}

// The character as a character literal: '!', '\'', '\n', '\u{e9}'.
std::string char_literal(char32_t c) {
  switch (c) {
    case '\t':
      return "'\\t'";
    case '\r':
      return "'\\r'";
    case '\n':
      return "'\\n'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
  // Doubled braces are fmt's escape for literal ones, so the innermost pair is the hexadecimal
  // field.
  return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
}

// Checks length and characters of a name; `what` names it in the errors.
template <class Allowed>
Status check_name(std::string_view name, std::string_view what, std::size_t max_bytes, Allowed allowed) {
  if (name.empty()) return fail(fmt::format("Invalid configuration: {} cannot be empty", what));
  if (name.size() > max_bytes) {
    // The count is in bytes: 33 two-byte characters are reported as 66 chars.
    return fail(
        fmt::format("Invalid configuration: {} too long: {} chars (max {})", what, name.size(), max_bytes));
  }
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = next_code_point(name, pos);
    if (!allowed(c)) {
      return fail(
          fmt::format("Invalid configuration: {} contains invalid character: {}", what, char_literal(c)));
    }
  }
  return {};
}

}  // namespace

Result<std::string> validated_rule_prefix(std::string_view prefix) {
  auto checked = check_name(prefix, "Firewall identifier", kMaxRulePrefixBytes, [](char32_t c) {
    return is_ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_';
  });
  if (!checked) {
    log::error(kLogTarget, "Invalid WFP rule prefix \"{}\": {}", prefix, checked.error().description());
    return fail("Invalid WFP rule prefix: " + checked.error().description());
  }
  return std::string(prefix);
}

// Stricter than the rule prefix: a space or a dot is refused here, so "wg 0" and "wg.0" both fail.
Status validate_interface_name(std::string_view name) {
  return check_name(name, "Interface name", kMaxInterfaceNameBytes,
                    [](char32_t c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '_'; });
}

}  // namespace halvane::daemon
