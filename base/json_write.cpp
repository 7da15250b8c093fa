#include "base/json.hpp"

namespace halvane::json {
namespace {

template <class Json>
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string dump_compact(const Value& value) { return dump(value, -1); }
std::string dump_pretty(const Value& value, int indent) { return dump(value, indent); }
std::string dump_compact(const SortedValue& value) { return dump(value, -1); }
std::string dump_pretty(const SortedValue& value, int indent) { return dump(value, indent); }

// The WHATWG UTF-8 decoder: a lead byte sets how many continuation bytes follow and the range the
// first of them may take (ruling out overlong forms, surrogates and code points above U+10FFFF);
// a byte outside that range ends the broken sequence with one U+FFFD and is then read afresh.
std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t start = 0;   // first byte of the sequence being read
  std::size_t needed = 0;  // continuation bytes still to come
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      if (byte <= 0x7F) {
        text += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        needed = 2;
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        needed = 3;
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
      } else {
        text += kReplacement;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      text += kReplacement;
      needed = 0;
      lower = 0x80;
      upper = 0xBF;
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    if (--needed == 0) text += bytes.substr(start, i + 1 - start);
  }
  if (needed != 0) text += kReplacement;
  return text;
}

}  // namespace halvane::json
