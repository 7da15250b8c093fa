/*
 * Encrypts a push record as a sender would, using OpenSSL. A fresh P-256 key and the receiver's
 * public key agree on a shared secret; HKDF mixes it with the authentication secret, then with a
 * random salt, to give a key and a nonce for AES-128-GCM. The sender's point and the salt travel
 * beside the ciphertext, because the receiver needs both to derive the same values. Every OpenSSL
 * step tested by check throws on failure.
 */
#include "testing/support/web_push_sender.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace halvane::testing {

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* u8(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("web push sender: ") + what);
}

// Turns the raw bytes of a point into an OpenSSL key with no private half, which is enough for the
// peer in a key agreement. Bytes that OpenSSL rejects as a point throw.
Pkey public_key(std::string_view point) {
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  check(build && OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
            OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        "parameters");
  // The builder refers to the caller's bytes until this call copies them, so point must stay alive
  // up to here.
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  check(params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
            EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
        "receiver key");
  return Pkey(key, EVP_PKEY_free);
}

std::string hmac(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u8(data), data.size(), out.data(), &length);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// HKDF with SHA-256 cut down to one output block: the inner HMAC extracts a key from salt and ikm,
// the outer one expands it over info and the block counter 1. One block is 32 bytes, so length
// must not exceed 32; the callers ask for 32, 16 and 12.
std::string hkdf(std::string_view salt, std::string_view ikm, std::string info, std::size_t length) {
  info += '\x01';
  return hmac(hmac(salt, ikm), info).substr(0, length);
}

// Puts the length before the value as two big-endian bytes, so a 65-byte point starts with 0x00
// 0x41.
std::string prefixed(std::string_view value) {
  return std::string{static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xff)} + std::string(value);
}

}  // namespace

std::string padded_record(std::string_view content, std::size_t padding) {
  // A padding of 300 gives 0x01 0x2c and then 300 zero bytes. Two bytes hold lengths up to 65535.
  std::string record{static_cast<char>(padding >> 8), static_cast<char>(padding & 0xff)};
  record.append(padding, '\0');
  record += content;
  return record;
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit number, read out as four 6-bit indexes from the top.
    unsigned n = (unsigned(u8(bytes)[i]) << 16) | (unsigned(u8(bytes)[i + 1]) << 8) | u8(bytes)[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  // Left-over bytes are placed at the top of the 24 bits and only the characters they reach are
  // written, without "=": "M" becomes "TQ" and "Ma" becomes "TWE".
  if (bytes.size() - i == 1) {
    unsigned n = unsigned(u8(bytes)[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned n = (unsigned(u8(bytes)[i]) << 16) | (unsigned(u8(bytes)[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

SealedPush seal_web_push(std::string_view receiver_public_key, std::string_view auth_secret, std::string_view record) {
  Pkey sender(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  check(sender != nullptr, "sender key");
  // An uncompressed P-256 point is one format byte and two 32-byte coordinates, 65 bytes in all;
  // the check insists on that form because the receiver gets these exact bytes.
  std::string sender_point(65, '\0');
  std::size_t length = 0;
  check(EVP_PKEY_get_octet_string_param(sender.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char*>(sender_point.data()), sender_point.size(),
                                        &length) == 1 && length == 65,
        "sender point");
  Pkey receiver = public_key(receiver_public_key);
  PkeyContext derive(EVP_PKEY_CTX_new_from_pkey(nullptr, sender.get(), nullptr), EVP_PKEY_CTX_free);
  std::string secret(32, '\0');
  // length is both input and output: the room in the buffer going in, the size of the secret
  // coming out.
  length = secret.size();
  check(derive && EVP_PKEY_derive_init(derive.get()) == 1 && EVP_PKEY_derive_set_peer(derive.get(), receiver.get()) == 1 &&
            EVP_PKEY_derive(derive.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) == 1,
        "key agreement");
  std::string salt(16, '\0');
  check(RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16) == 1, "salt");

  // The explicit lengths keep the zero byte that ends each label: "Content-Encoding: auth" has 22
  // characters, so 23 are taken. Built from the bare literal, the string would stop before that
  // byte and the receiver would derive other keys.
  std::string ikm = hkdf(auth_secret, secret, std::string("Content-Encoding: auth\0", 23), 32);
  // The receiver's point comes before the sender's, and both sides must use this order. With
  // 65-byte points the context is 6 + 67 + 67 = 140 bytes.
  std::string context = std::string("P-256\0", 6) + prefixed(receiver_public_key) + prefixed(sender_point);
  std::string key = hkdf(salt, ikm, std::string("Content-Encoding: aesgcm\0", 25) + context, 16);
  std::string nonce = hkdf(salt, ikm, std::string("Content-Encoding: nonce\0", 24) + context, 12);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM ciphertext is as long as its input, so the extra 16 bytes are room for the tag: a 7-byte
  // record gives 23 bytes.
  std::string sealed(record.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int written = 0;
  int tail = 0;
  // The order is fixed: the tag exists only after EVP_EncryptFinal_ex, and is then written
  // straight after the ciphertext. The 12-byte nonce matches GCM's default length, so no length is
  // set.
  check(cipher && EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_gcm(), nullptr, u8(key), u8(nonce)) == 1 &&
            EVP_EncryptUpdate(cipher.get(), out, &written, u8(record), static_cast<int>(record.size())) == 1 &&
            EVP_EncryptFinal_ex(cipher.get(), out + written, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, 16, out + record.size()) == 1,
        "sealing");
  return SealedPush{"dh=" + base64url(sender_point), "salt=" + base64url(salt), std::move(sealed)};
}

}  // namespace halvane::testing
