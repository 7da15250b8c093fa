/*
 * Checks the path-to-key rules, a round trip through compression and lookup, and the refusal of a
 * cut stream.
 */
#include "webshell/assets.hpp"

#include <gtest/gtest.h>

namespace halvane::webshell {
namespace {

TEST(AssetTable, KeysFollowTheLookupRules) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},       {"/", "/index.html"},      {"index.html", "/index.html"},
      {"a%20b.png", "/a b.png"}, {"a//./b\\c.js", "/a/b/c.js"}, {"assets/x/", "/assets/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(AssetTable::key_for(c.path), c.key) << c.path;
}

TEST(AssetTable, DecompressesAndFillsTheStyleNonce) {
  std::string page = "<style nonce=\"__WEBSHELL_STYLE_NONCE__\"></style>";
  // Larger than the 65536-byte decode buffer, so decompression needs more than one pass.
  std::string script(100000, 'x');
  auto page_z = brotli_compress(page).value();
  auto script_z = brotli_compress(script).value();
  // The table holds views into page_z and script_z, so both must live as long as it does.
  AssetTable table({{"/index.html", page_z, page.size()}, {"/app.js", script_z, script.size()}});
  EXPECT_EQ(table.lookup("app.js"), script);
  auto served = table.lookup("");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->find("__WEBSHELL_STYLE_NONCE__"), std::string::npos);
  // The 24-character marker gives way to 32 hexadecimal digits for 16 bytes, so the page grows by
  // 8.
  EXPECT_EQ(served->size(), page.size() - std::string("__WEBSHELL_STYLE_NONCE__").size() + 32);
  EXPECT_FALSE(table.lookup("missing.js").has_value());
  EXPECT_EQ(table.raw_size(), page.size() + script.size());
  EXPECT_LT(table.compressed_size(), table.raw_size());
}

TEST(Brotli, RefusesATruncatedStream) {
  auto z = brotli_compress(std::string(5000, 'y')).value();
  // With half the input the decoder asks for more, which is reported as an error.
  EXPECT_FALSE(brotli_decompress(std::string_view(z).substr(0, z.size() / 2)).has_value());
}

}  // namespace
}  // namespace halvane::webshell
