/*
 * Fills 16 bytes from OpenSSL's generator, stamps the version and variant bits, and writes them as
 * hex.
 */
#include "lib/random_uuid.hpp"

#include <openssl/rand.h>

namespace halvane::gui {

Result<std::string> random_uuid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("Failed to make a random UUID", std::string("the random generator failed"));
  // The high digit becomes the version: 0xab turns into 0x4b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become 10: 0xff turns into 0xbf.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace halvane::gui
