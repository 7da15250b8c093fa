/*
 * Seals and opens a byte string with AES-256-GCM through OpenSSL's EVP calls. Encryption lays
 * nonce, ciphertext and tag into one buffer, and decryption cuts the same three parts out again by
 * size alone, so both functions must agree on the layout. Each call uses its own cipher context,
 * freed on every return path, and no state is kept between calls.
 */
#include "crypto/aes.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace halvane::daemon {
namespace {

constexpr std::size_t kKeySize = 32;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

Result<std::string> encrypt_config(std::span<const std::uint8_t> key, std::string_view plaintext) {
  // GCM ciphertext is as long as its plaintext, so the final size is known up front: 100 bytes
  // give 12 + 100 + 16 = 128, with the ciphertext at offset 12 and the tag at 112.
  std::string out(kConfigNonceSize + plaintext.size() + kConfigTagSize, '\0');
  // A fresh nonce for each call: using one twice under the same key breaks GCM's secrecy and its
  // authentication.
  if (RAND_bytes(bytes_of(out), static_cast<int>(kConfigNonceSize)) != 1)
    return fail("Random generation failed");
  // The cipher reads 32 bytes from the key pointer without knowing the span's length, so this
  // check must stay ahead of the key set-up.
  if (key.size() != kKeySize) return fail("Invalid key length");
  CipherContext context = new_context();
  int written = 0;
  int final_written = 0;
  unsigned char* ciphertext = bytes_of(out) + kConfigNonceSize;
  // The order is fixed: choose the cipher, set the nonce length, then hand over key and nonce, and
  // fetch the tag only after the final step has computed it.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kConfigNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes_of(out)) != 1 ||
      EVP_EncryptUpdate(context.get(), ciphertext, &written, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), ciphertext + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kConfigTagSize),
                          ciphertext + plaintext.size()) != 1) {
    return fail("Encryption failed");
  }
  return out;
}

Result<std::string> decrypt_config(std::span<const std::uint8_t> key, std::string_view data) {
  // Keeps the subtractions below from wrapping around. Exactly 28 bytes is allowed and stands for
  // an empty plaintext.
  if (data.size() < kConfigNonceSize + kConfigTagSize) return fail("Decryption failed");
  if (key.size() != kKeySize) return fail("Invalid key length");
  const std::string_view nonce = data.substr(0, kConfigNonceSize);
  const std::string_view ciphertext =
      data.substr(kConfigNonceSize, data.size() - kConfigNonceSize - kConfigTagSize);
  // A copy, because the control call takes a pointer to non-const data.
  std::string tag(data.substr(data.size() - kConfigTagSize));
  std::string plaintext(ciphertext.size(), '\0');
  CipherContext context = new_context();
  int written = 0;
  int final_written = 0;
  // The tag must be set before the final call, which is the one that compares it. Until that call
  // succeeds the decrypted bytes are unauthenticated, so they are returned only after the whole
  // chain has passed.
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kConfigNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1 ||
      EVP_DecryptUpdate(context.get(), bytes_of(plaintext), &written, bytes_of(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kConfigTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + written, &final_written) != 1) {
    return fail("Decryption failed");
  }
  return plaintext;
}

}  // namespace halvane::daemon
