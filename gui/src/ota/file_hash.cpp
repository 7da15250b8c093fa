/*
 * Hashes the whole input in one SHA-256 call and writes the 32-byte digest as 43 characters of
 * unpadded base64url.
 */
#include "ota/file_hash.hpp"

#include <openssl/sha.h>

#include <array>

#include "encoding/base64.hpp"

namespace halvane::gui {

std::string file_hash(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return encode_base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace halvane::gui
