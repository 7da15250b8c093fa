/*
 * Pins the exact escapes: each function leaves the other's quote alone, and a two-byte UTF-8
 * character passes through unchanged.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(Quote, EscapesItsOwnQuoteBackslashesAndControls) {
  EXPECT_EQ(quote_text(R"(C:\Program Files\Halvane\halvane-cli.exe)"), R"("C:\\Program Files\\Halvane\\halvane-cli.exe")");
  EXPECT_EQ(quote_text("a\"b'\n\x01\x7f"), R"("a\"b'\n\u{1}\u{7f}")");
  EXPECT_EQ(quote_char("'"), R"('\'')");
  EXPECT_EQ(quote_char("\""), R"('"')");
  EXPECT_EQ(quote_char("\xC3\xA9"), "'\xC3\xA9'");
}

}  // namespace
}  // namespace halvane
