/*
 * Creates the key material for receiving push messages and opens the messages encrypted to it. A
 * message enters through decrypt_web_push, which picks the sender's key and the salt out of their
 * texts, and goes on to decrypt_aesgcm, which checks the sizes, agrees on a secret, derives key
 * and nonce, opens the record and strips its padding. Nothing is kept between calls; the caller
 * holds the keys and passes them in. Failures come back as errors, and no plain text is returned
 * before the tag has been verified.
 */
#include "push/web_push_crypto.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "encoding/base64.hpp"

namespace halvane::gui::push {

namespace {

constexpr std::size_t kPointSize = 65;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kAuthSecretSize = 16;
constexpr const char* kCurve = "prime256v1";

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using Params = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A P-256 key from its public point and, for our own key, its private scalar.
Pkey ec_key(std::string_view point, std::optional<std::string_view> scalar) {
  Pkey none(nullptr, EVP_PKEY_free);
  ParamBuild build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  // Declared outside the branch because the builder stores only a pointer to the number, which
  // must live until OSSL_PARAM_BLD_to_param has run.
  Bignum private_value(nullptr, BN_free);
  if (!build) return none;
  if (scalar) {
    // Reads a big-endian number of any length, so a scalar stored without its leading zero bytes
    // gives the same key.
    private_value.reset(BN_bin2bn(bytes(*scalar), static_cast<int>(scalar->size()), nullptr));
    if (!private_value || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_value.get())) {
      return none;
    }
  }
  if (!OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return none;
  }
  Params params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return none;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return none;
  }
  return Pkey(key, EVP_PKEY_free);
}

Result<std::string> shared_secret(const PushKeys& keys, std::string_view sender_public_key) {
  Pkey ours = ec_key(keys.public_key, keys.private_key);
  if (!ours) return fail("the push key pair is not a P-256 key");
  Pkey theirs = ec_key(sender_public_key, std::nullopt);
  if (!theirs) return fail("the sender's key is not a P-256 point");
  PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, ours.get(), nullptr), EVP_PKEY_CTX_free);
  // The first derive call has no buffer and only reports the size needed; the second writes the
  // secret and sets the length actually used.
  std::size_t length = 0;
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(context.get(), nullptr, &length) != 1) {
    return fail("key agreement failed");
  }
  std::string secret(length, '\0');
  if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1) {
    return fail("key agreement failed");
  }
  secret.resize(length);
  return secret;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), out.data(), &length);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// HKDF with SHA-256 for at most 32 bytes of output.
std::string hkdf(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t length) {
  // Extract step: the salt is the HMAC key and the input secret is the message, so swapping the
  // two would give a different key.
  std::string prk = hmac_sha256(salt, ikm);
  std::string block(info);
  // Expand step: the info is followed by the counter byte 1 of the first block. One block is 32
  // bytes, which is why longer output is not possible here.
  block += '\x01';
  return hmac_sha256(prk, block).substr(0, length);
}

// Puts the length in front as two bytes, high byte first: a 65-byte point starts with 0x00 0x41.
std::string length_prefixed(std::string_view value) {
  std::string out;
  out += static_cast<char>((value.size() >> 8) & 0xff);
  out += static_cast<char>(value.size() & 0xff);
  out += value;
  return out;
}

Result<std::string> aes128gcm_open(std::string_view key, std::string_view nonce, std::string_view payload) {
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The payload must hold at least the 16-byte tag, or this subtraction wraps around;
  // decrypt_aesgcm ensures that before calling.
  std::string_view sealed = payload.substr(0, payload.size() - kTagSize);
  std::string tag(payload.substr(payload.size() - kTagSize));
  std::string plain(sealed.size(), '\0');
  int length = 0;
  int tail = 0;
  // The 12-byte nonce matches OpenSSL's default for GCM, so no nonce length is set. The update
  // call already writes plain text, but it is unverified until the final call has compared the
  // tag, so the tag must be set before that call and the text is returned only after it succeeds.
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, bytes(sealed),
                        static_cast<int>(sealed.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &tail) != 1) {
    return fail("the payload does not decrypt (authentication tag mismatch)");
  }
  return plain;
}

// The value of parameter `name` ("dh", "salt") in a header-style text; quotes around it are dropped.
std::optional<std::string_view> parameter(std::string_view text, std::string_view name) {
  // Takes one item per round, split at ';' or ','. For "salt" in `keyid=a; salt="xyz"` the first
  // item is skipped, the second loses its leading space and the result is xyz. The result is a
  // view into the text, so the text must outlive it.
  while (!text.empty()) {
    std::size_t end = text.find_first_of(";,");
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // The '=' must directly follow the name, so "dhx=1" does not match "dh". The comparison is
    // case-sensitive, and the first match wins.
    if (item.size() <= name.size() || !item.starts_with(name) || item[name.size()] != '=') continue;
    std::string_view value = item.substr(name.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

Result<PushKeys> generate_push_keys() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurve), EVP_PKEY_free);
  if (!key) return fail("P-256 key generation failed");
  std::string point(kPointSize, '\0');
  std::size_t length = 0;
  BIGNUM* scalar = nullptr;
  // The buffer fits exactly an uncompressed point: the byte 0x04 and two 32-byte coordinates. The
  // checks on length and first byte reject another form, since decrypt_aesgcm accepts only 65-byte
  // points from a sender.
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(point.data()),
                                      point.size(), &length) != 1 ||
      length != kPointSize || point[0] != '\x04' ||
      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) {
    return fail("P-256 key generation failed");
  }
  // OpenSSL allocated this number for the caller, so it is owned from here on and freed on each
  // return below.
  Bignum owned(scalar, BN_free);
  // BN_num_bytes leaves out leading zero bytes, so the private key can be shorter than 32 bytes;
  // ec_key accepts that.
  std::string private_key(static_cast<std::size_t>(BN_num_bytes(scalar)), '\0');
  BN_bn2bin(scalar, reinterpret_cast<unsigned char*>(private_key.data()));
  std::string auth(kAuthSecretSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(auth.data()), static_cast<int>(auth.size())) != 1) {
    return fail("no random bytes for the authentication secret");
  }
  return PushKeys{std::move(point), std::move(private_key), std::move(auth)};
}

Result<std::string> decrypt_aesgcm(const PushKeys& keys, std::string_view sender_public_key, std::string_view salt,
                                   std::string_view payload) {
  if (sender_public_key.size() != kPointSize) return fail("the sender's key is not a 65-byte P-256 point");
  if (salt.size() != kSaltSize) return fail("the salt is not 16 bytes");
  // The smallest record is a two-byte padding length with no content, followed by the tag: 18
  // bytes. This also lets the code below read the first two plain bytes without another check.
  if (payload.size() < kTagSize + 2) return fail("the payload is too short");
  if (payload.size() > kMaxAesgcmPayload) return fail("the payload is larger than one 4096-byte record");
  auto secret = shared_secret(keys, sender_public_key);
  if (!secret) return std::unexpected(secret.error());
  // The explicit lengths here and below keep the zero byte that ends each label; built from the
  // bare literal, the string would stop before it and the derived keys would not match the
  // sender's.
  std::string ikm = hkdf(keys.auth_secret, *secret, std::string("Content-Encoding: auth\0", 23), 32);
  // Binds the derived key and nonce to both parties. The receiver's point comes first, then the
  // sender's; with 65-byte points this is 6 + 67 + 67 = 140 bytes.
  std::string context = std::string("P-256\0", 6) + length_prefixed(keys.public_key) + length_prefixed(sender_public_key);
  // Key and nonce come from the same salt and secret and differ only through their labels: 16
  // bytes for AES-128, 12 for the GCM nonce.
  std::string key = hkdf(salt, ikm, std::string("Content-Encoding: aesgcm\0", 25) + context, 16);
  std::string nonce = hkdf(salt, ikm, std::string("Content-Encoding: nonce\0", 24) + context, 12);
  auto plain = aes128gcm_open(key, nonce, payload);
  if (!plain) return plain;
  // The record starts with the padding length, high byte first, then the padding, then the
  // content. With 00 05 the padding is bytes 2 to 6 and the content starts at byte 7. The casts to
  // unsigned keep bytes above 0x7f from turning negative.
  const std::size_t padding = (std::size_t(std::uint8_t((*plain)[0])) << 8) | std::uint8_t((*plain)[1]);
  // Equality is allowed: a record that is all padding gives empty content.
  if (padding + 2 > plain->size()) return fail("the padding is longer than the record");
  for (std::size_t i = 2; i < 2 + padding; ++i) {
    if ((*plain)[i] != '\0') return fail("the padding is not zero bytes");
  }
  return plain->substr(2 + padding);
}

Result<std::string> decrypt_web_push(const PushKeys& keys, std::string_view crypto_key, std::string_view encryption,
                                     std::string_view payload) {
  auto dh = parameter(crypto_key, "dh");
  if (!dh) return fail("the crypto-key entry has no dh parameter");
  auto salt = parameter(encryption, "salt");
  if (!salt) return fail("the encryption entry has no salt parameter");
  // Only the encoding is checked here; decrypt_aesgcm checks the decoded sizes.
  auto sender = decode_base64url(*dh);
  if (!sender) return fail("the dh parameter is not base64url");
  auto salt_bytes = decode_base64url(*salt);
  if (!salt_bytes) return fail("the salt parameter is not base64url");
  return decrypt_aesgcm(keys, *sender, *salt_bytes, payload);
}

}  // namespace halvane::gui::push
