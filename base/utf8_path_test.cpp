#include "base/utf8_path.hpp"

#include <gtest/gtest.h>

namespace halvane {
namespace {

// Folder names as a Windows account or a caller may give them: Latin, CJK, outside the BMP.
TEST(Utf8Path, KeepsNonAsciiTextBothWays) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"C:\\Users\\J\xC3\xBCrgen\\AppData", u"C:\\Users\\J\u00FCrgen\\AppData"},
      {"C:\\\xE4\xB8\xAD\xE6\x96\x87\\vpn.ovpn", u"C:\\\u4E2D\u6587\\vpn.ovpn"},
      {"D:\\\xF0\x9F\x94\x92", u"D:\\\U0001F512"},
      {"plain", u"plain"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = utf8_path(c.utf8);
    EXPECT_EQ(path.u16string(), c.utf16) << c.utf8;
    EXPECT_EQ(utf8_text(path), c.utf8);
    EXPECT_EQ(utf8_text(utf8_path(utf8_text(path)) / utf8_path("x")), utf8_text(path / "x"));
  }
}

}  // namespace
}  // namespace halvane
