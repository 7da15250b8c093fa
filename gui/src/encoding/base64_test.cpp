/*
 * Checks that both forms round-trip and that each refuses text its encoder would not write.
 */
#include "encoding/base64.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvane::gui {
namespace {

TEST(Base64, RoundTripsInBothForms) {
  // Lengths 0 to 4 cover each remainder of 3; the explicit length keeps the leading NUL.
  for (const std::string& bytes : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
    EXPECT_EQ(decode_base64url(encode_base64url(bytes)), bytes);
  }
  // The groups are 62, 63 and 60, so both differing characters appear.
  EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
  EXPECT_EQ(encode_base64url("\xfb\xff"), "-_8");
}

TEST(Base64, DecodingIsStrict) {
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Zm9v YmFy", "Z===", "Zm-v"}) {
    EXPECT_FALSE(decode_base64(text).has_value()) << text;
  }
  for (const char* text : {"Zg==", "Zh", "Z", "Zm9v\n", "Zm+v", "Zm/v"}) {
    EXPECT_FALSE(decode_base64url(text).has_value()) << text;
  }
  EXPECT_EQ(decode_base64("Zm9v!mFy").error().to_string(), "invalid character at offset 4");
}

}  // namespace
}  // namespace halvane::gui
