/*
 * Converts GUIDs to and from their braced text form. Output is in upper case, while input may use
 * either case. Parsing checks all characters first and collects the hex digits without dashes, so
 * the conversion after it cannot meet a bad one.
 */
#include "winsim/guid_text.hpp"

#include <cstdio>

namespace winsim {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string format_guid(const GUID& g) {
  // The text takes 38 characters and a NUL.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

std::optional<GUID> parse_guid(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string digits;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    // Counting the opening brace as 0, dashes belong at exactly these places; one elsewhere, or
    // another character here, rejects the text.
    const bool dash_place = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash_place != (text[i] == '-')) return std::nullopt;
    if (dash_place) continue;
    if (hex_value(text[i]) < 0) return std::nullopt;
    digits += text[i];
  }
  auto take = [&digits](std::size_t from, std::size_t count) {
    unsigned long long value = 0;
    for (std::size_t i = from; i < from + count; ++i)
      value = value * 16 + static_cast<unsigned>(hex_value(digits[i]));
    return value;
  };
  GUID guid{};
  // Of the 32 digits, 0 to 7 make Data1, 8 to 11 Data2, 12 to 15 Data3, and the rest give Data4
  // two at a time.
  guid.Data1 = static_cast<ULONG>(take(0, 8));
  guid.Data2 = static_cast<USHORT>(take(8, 4));
  guid.Data3 = static_cast<USHORT>(take(12, 4));
  for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<UCHAR>(take(16 + 2 * i, 2));
  return guid;
}

}  // namespace winsim
