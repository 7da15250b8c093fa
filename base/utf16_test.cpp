#include "base/utf16.hpp"

#include <gtest/gtest.h>

namespace halvane::utf16 {
namespace {

TEST(Utf16, RoundTripsEveryPlaneAndReplacesWhatIsInvalid) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
  EXPECT_EQ(from_utf8(text), u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(to_utf8(from_utf8(text)), text);
  EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(from_utf8("\x80" "b"), u"\uFFFDb");
  EXPECT_EQ(from_utf8("\xE2\x82"), u"\uFFFD");
}

}  // namespace
}  // namespace halvane::utf16
