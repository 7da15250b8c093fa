/*
 * Checks both conversions on sequences of one to four bytes, then on unpaired surrogates, a stray
 * continuation byte and a truncated sequence.
 */
#include "base/utf16.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace halvane::utf16 {
namespace {

String units(std::initializer_list<char32_t> values) {
  String text;
  for (char32_t value : values) text += static_cast<Unit>(value);
  return text;
}

TEST(Utf16, RoundTripsEveryPlaneAndReplacesWhatIsInvalid) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
  EXPECT_EQ(from_utf8(text), units({'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(to_utf8(from_utf8(text)), text);
  EXPECT_EQ(to_utf8(units({0xD800, 'x'})), "\xEF\xBF\xBDx");
  // A pair in the wrong order is two separate errors, hence two replacements.
  EXPECT_EQ(to_utf8(units({0xDE00, 0xD83D})), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // The literal is split because 'b' would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(from_utf8("\x80" "b"), units({0xFFFD, 'b'}));
  EXPECT_EQ(from_utf8("\xE2\x82"), units({0xFFFD}));
}

}  // namespace
}  // namespace halvane::utf16
