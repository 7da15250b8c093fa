/*
 * Turns bytes into base64 text and back, and hashes files into the unpadded URL-safe form. Both
 * encoders share one routine that takes the alphabet and the padding as arguments. Decoding
 * accepts the standard alphabet only, and accepts just one spelling for each byte string.
 */
#include "ota/encoding.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstdint>

namespace halvane::gui {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits.
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, and the missing low bits count as zero: "M" (0x4d) gives "TQ==", or
  // "TQ" without padding.
  std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out += alphabet[(n >> 18) & 63];
  out += alphabet[(n >> 12) & 63];
  if (rest == 2) out += alphabet[(n >> 6) & 63];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

int value_of(char c) {
  auto at = kStandard.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string encode_base64(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::string encode_base64url(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("length " + std::to_string(text.size()) + " is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pads = 0;
    // Padding counts in the last group only; an "=" anywhere else fails in value_of as an invalid
    // character.
    if (last) pads = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (k >= 4 - pads) continue;
      int v = value_of(text[i + k]);
      if (v < 0) return fail("invalid character at offset " + std::to_string(i + k));
      n |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
    out += static_cast<char>((n >> 16) & 0xff);
    if (pads < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pads < 1) out += static_cast<char>(n & 0xff);
    // Bits that no output byte uses must be zero: "TR==" would also decode to "M", but leaves
    // 0x1000 in n and is refused at offset 1.
    if ((pads == 1 && (n & 0xff) != 0) || (pads == 2 && (n & 0xffff) != 0)) {
      return fail("non-zero trailing bits at offset " + std::to_string(i + 3 - pads));
    }
  }
  return out;
}

std::string file_hash(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // The 32 digest bytes become 43 characters.
  return encode_base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace halvane::gui
