#include "embed/embedded_frontend.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <regex>

namespace halvane::gui {
namespace {

std::string hash_of(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

TEST(EmbeddedFrontend, IndexPageLoadsOneClassicDeferredScriptOfTheTable) {
  auto table = embedded_frontend();
  auto page = table->get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find(std::string("<style nonce=\"") + std::string(webshell::kStyleNoncePlaceholder) + "\">"),
            std::string::npos);
  EXPECT_EQ(page->find("type=\"module\""), std::string::npos);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);

  std::smatch script;
  ASSERT_TRUE(std::regex_search(*page, script, std::regex("<script defer src=\"([^\"]+)\"></script>")));
  std::string key = script[1];
  auto bundle = table->get(key);
  ASSERT_TRUE(bundle.has_value()) << key;
  EXPECT_FALSE(bundle->starts_with("import") || bundle->find("\nexport ") != std::string::npos);
  const auto& hashes = table->script_hashes();
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), hash_of(*bundle)), hashes.end());
}

TEST(EmbeddedFrontend, EveryEntryDecompressesAndServedPagesGetAFreshNonce) {
  auto table = embedded_frontend();
  EXPECT_EQ(table.get(), embedded_frontend().get());
  for (const auto& key : table->keys()) EXPECT_TRUE(table->get(key).has_value()) << key;
  EXPECT_LT(table->compressed_size(), table->raw_size());
  auto first = table->lookup("/");
  auto second = table->lookup("index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->find(webshell::kStyleNoncePlaceholder), std::string::npos);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace halvane::gui
