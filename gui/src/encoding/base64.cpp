/*
 * One encoder and one decoder serve both forms, and the public functions pick the alphabet and the
 * padding. decode takes unpadded text only, so decode_base64 checks the length and strips the "="
 * first.
 */
#include "encoding/base64.hpp"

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
  // Through unsigned char, since a negative char would extend its sign over the neighbouring
  // bytes.
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // Missing bytes count as zero: "f" gives 0x660000, whose top two groups are 25 and 32, so "Zg"
  // and then "==".
  std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out += alphabet[(n >> 18) & 63];
  out += alphabet[(n >> 12) & 63];
  if (rest == 2) out += alphabet[(n >> 6) & 63];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

// Decodes unpadded text of one alphabet.
Result<std::string> decode(std::string_view text, std::string_view alphabet) {
  // A lone character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("length " + std::to_string(text.size()) + " leaves a lone character");
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int value = values[static_cast<unsigned char>(text[i])];
    if (value < 0) return fail("invalid character at offset " + std::to_string(i));
    // At most 12 bits are ever pending, so the mask drops only bits already written out.
    buffer = (buffer << 6 | static_cast<std::uint32_t>(value)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  // "Zh" leaves the bits 0001 after "f"; accepting them would give "f" a second spelling beside
  // "Zg".
  if ((buffer & ((1u << bits) - 1)) != 0) return fail("non-zero trailing bits at offset " + std::to_string(text.size() - 1));
  return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes) { return encode(bytes, kStandard, true); }

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("length " + std::to_string(text.size()) + " is not a multiple of 4");
  // At most two "=" are stripped; a third reaches decode and is refused as an invalid character.
  std::size_t padding = 0;
  while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') ++padding;
  return decode(text.substr(0, text.size() - padding), kStandard);
}

std::string encode_base64url(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

Result<std::string> decode_base64url(std::string_view text) { return decode(text, kUrlSafe); }

}  // namespace halvane::gui
