/*
 * Exercises decryption from the parameter texts down to the padding. A fixed example pins the key
 * derivation to known bytes, and its altered copies must be refused. The padding and key-length
 * tests instead generate fresh keys and seal records with the support sender, so they can choose
 * the exact plain record.
 */
#include "push/web_push_crypto.hpp"

#include <gtest/gtest.h>

#include "encoding/base64.hpp"
#include "testing/support/web_push_sender.hpp"

namespace halvane::gui::push {
namespace {

std::string b64(std::string_view text) { return decode_base64url(text).value(); }

// The worked example of the "aesgcm" Web Push encoding (draft-ietf-webpush-encryption-04).
struct Example {
  PushKeys keys{b64("BCEkBjzL8Z3C-oi2Q7oE5t2Np-p7osjGLg93qUP0wvqRT21EEWyf0cQDQcakQMqz4hQKYOQ3il2nNZct4HgAUQU"),
                b64("9FWl15_QUQAWDaD3k3l50ZBZQJ4au27F1V4F0uLSD_M"), b64("R29vIGdvbyBnJyBqb29iIQ")};
  std::string crypto_key = "dh=\"BNoRDbb84JGm8g5Z5CFxurSqsXWJ11ItfXEWYVLE85Y7CYkDjXsIEc4aqxYaQ1G8BqkXCJ6DPpDrWtdWj_mugHU\"";
  std::string encryption = "salt=\"lngarbyKfMoi9Z75xYXmkg\"";
  // Decodes to 33 bytes: two for the padding length, 15 of text and the 16-byte tag, so this
  // record has no padding.
  std::string body = b64("6nqAQUME8hNqw5J3kl8cpVVJylXKYqZOeseZG8UueKpA");
};

TEST(WebPushDecryption, OpensTheDraftsWorkedExample) {
  Example example;
  auto plain = decrypt_web_push(example.keys, example.crypto_key, example.encryption, example.body);
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(*plain, "I am the walrus");
}

TEST(WebPushDecryption, FindsParametersByNameAmongOthers) {
  Example example;
  // The wanted parameter comes second in both texts, and the space after "keyid=p256dh;" has to be
  // trimmed before the name can match.
  auto plain = decrypt_web_push(example.keys, "p256ecdsa=BAAA;" + example.crypto_key,
                                "keyid=p256dh; " + example.encryption + ";rs=4096", example.body);
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(*plain, "I am the walrus");
}

TEST(WebPushDecryption, RefusesTamperedOrMalformedPayloads) {
  Example example;
  // The last byte of the body belongs to the tag and the first to the ciphertext, so one flipped
  // bit in each covers both parts. Among the cases below, 17 bytes is one under the minimum, and
  // the unquoted salt keeps its trailing "==", which the base64url decoder must refuse.
  std::string tampered_tag = example.body;
  tampered_tag.back() ^= 1;
  std::string tampered_text = example.body;
  tampered_text.front() ^= 1;
  for (const auto& [name, crypto_key, encryption, body] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"tag", example.crypto_key, example.encryption, tampered_tag},
           {"ciphertext", example.crypto_key, example.encryption, tampered_text},
           {"short", example.crypto_key, example.encryption, example.body.substr(0, 17)},
           {"no dh", "keyid=a", example.encryption, example.body},
           {"no salt", example.crypto_key, "rs=4096", example.body},
           {"padded base64", example.crypto_key, "salt=lngarbyKfMoi9Z75xYXmkg==", example.body},
       }) {
    EXPECT_FALSE(decrypt_web_push(example.keys, crypto_key, encryption, body).has_value()) << name;
  }
}

TEST(WebPushDecryption, RemovesPaddingAndRefusesBadPadding) {
  auto keys = generate_push_keys().value();
  ASSERT_EQ(keys.public_key.size(), 65u);
  ASSERT_EQ(keys.auth_secret.size(), 16u);
  // Takes the whole plain record, padding length included, so that a test can also seal a
  // malformed one under a valid tag.
  auto open = [&](const std::string& record) {
    auto sealed = testing::seal_web_push(keys.public_key, keys.auth_secret, record);
    return decrypt_web_push(keys, sealed.crypto_key, sealed.encryption, sealed.raw_data);
  };
  EXPECT_EQ(open(testing::padded_record("{\"a\":1}", 5)).value(), "{\"a\":1}");
  EXPECT_EQ(open(testing::padded_record("")).value(), "");
  // The largest content: 2 + 4094 bytes fill the 4096-byte record, and the tag brings the payload
  // to the limit of 4112. One more byte, tried at the end, must fail on size.
  EXPECT_EQ(open(testing::padded_record(std::string(4094, 'x'))).value().size(), 4094u);

  std::string nonzero = testing::padded_record("body", 3);
  // Bytes 0 and 1 are the length and bytes 2 to 4 the padding, so this spoils the middle padding
  // byte.
  nonzero[3] = 'x';
  EXPECT_FALSE(open(nonzero).has_value());
  // Announces nine bytes of padding where only five bytes follow.
  EXPECT_FALSE(open(std::string("\x00\x09short", 7)).has_value());
  EXPECT_FALSE(open("\x00").has_value());
  auto too_long = open(testing::padded_record(std::string(4095, 'x')));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(), "the payload is larger than one 4096-byte record");
}

TEST(WebPushDecryption, WorksWithAPrivateScalarShorterThan32Bytes) {
  PushKeys keys;
  // A scalar has a zero leading byte about once in 256 keys, so the loop usually needs a few
  // hundred rounds.
  do {
    keys = generate_push_keys().value();
  } while (keys.private_key.size() == 32);
  auto sealed = testing::seal_web_push(keys.public_key, keys.auth_secret, testing::padded_record("ok"));
  EXPECT_EQ(decrypt_web_push(keys, sealed.crypto_key, sealed.encryption, sealed.raw_data).value(), "ok");
}

}  // namespace
}  // namespace halvane::gui::push
