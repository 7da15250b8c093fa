/*
 * Requests pages from the embedded front end as the window would, with no other source present,
 * and checks what is served. The script named in the page is fetched in turn and its hash looked
 * up in the table's list, so page, bundle and hashes are tested against each other.
 */
#include "embed/embedded_frontend.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <regex>

#include "ota/serve.hpp"

namespace halvane::gui {
namespace {

std::string hash_of(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // A 32-byte digest becomes 44 Base64 characters and a terminating zero, 45 bytes in all, so 64
  // is enough.
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) +
         "'";
}

// What the window gets for a URI when only the embedded front end is there.
webshell::SchemeResponse request(const std::string& uri) {
  // The sources take a bare pointer, so this shared pointer keeps the table alive during the call.
  auto table = embedded_frontend();
  return answer_frontend_request(uri, FrontendSources{std::nullopt, table.get(), std::nullopt});
}

TEST(EmbeddedFrontend, TheWindowGetsAPageThatLoadsOneClassicDeferredScript) {
  auto page = request("halvane-app://localhost/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html");
  // The placeholder must have been replaced, and the next check wants 32 lowercase hex digits in
  // its place.
  EXPECT_EQ(page.body.find(webshell::kStyleNoncePlaceholder), std::string::npos);
  EXPECT_TRUE(std::regex_search(page.body, std::regex("<style nonce=\"[0-9a-f]{32}\">")));
  EXPECT_EQ(page.body.find("type=\"module\""), std::string::npos);
  EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);

  std::smatch script;
  ASSERT_TRUE(
      std::regex_search(page.body, script, std::regex("<script defer src=\"(/[^\"]+\\.js)\"></script>")));
  auto bundle = request("halvane-app://localhost" + script[1].str());
  ASSERT_EQ(bundle.status, 200) << script[1];
  EXPECT_EQ(bundle.header("content-type"), "text/javascript");
  EXPECT_TRUE(bundle.body.starts_with("(function(){"));
  const auto& hashes = embedded_frontend()->script_hashes();
  // The hash is taken over the body as served, so any change made to the script while serving it
  // would fail here.
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), hash_of(bundle.body)), hashes.end());
}

TEST(EmbeddedFrontend, ServesTheBundlersMetadataRecordAsItIs) {
  auto metadata = request("halvane-app://localhost/metadata.json");
  ASSERT_EQ(metadata.status, 200);
  EXPECT_EQ(metadata.header("content-type"), "application/json");
  EXPECT_EQ(metadata.body, R"({"version":0,"bundler":"vite","fileMetadata":{}})");
}

TEST(EmbeddedFrontend, EveryEntryDecompressesAndOneTableServesTheProgram) {
  auto table = embedded_frontend();
  // Equal addresses show that the second call did not build another table.
  EXPECT_EQ(table.get(), embedded_frontend().get());
  for (const auto& key : table->keys()) EXPECT_TRUE(table->get(key).has_value()) << key;
  EXPECT_LT(table->compressed_size(), table->raw_size());
}

}  // namespace
}  // namespace halvane::gui
