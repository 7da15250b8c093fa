/*
 * Converts 32-byte keys to and from text, with a Base64 codec that accepts canonical input only.
 * parse_key picks the format by length: 64 characters are read as hex, anything else as Base64
 * that must decode to exactly 32 bytes. Errors record the kind with its symbol, offset or length,
 * and the message is built when text() is called.
 */
#include "daemon/wireguard_api/key.hpp"

#include "base/hex.hpp"

#include <fmt/format.h>

namespace halvane::wireguard_api {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The position in the alphabet is the six-bit value; -1 marks a character outside it, the padding
// sign included.
int base64_value(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::unexpected<KeyDecodeError> invalid_symbol(std::size_t offset, char symbol) {
  return std::unexpected(
      KeyDecodeError{KeyDecodeError::Kind::InvalidSymbol, offset, static_cast<std::uint8_t>(symbol), 0});
}

}  // namespace

std::string KeyDecodeError::text() const {
  switch (kind) {
    case Kind::InvalidSymbol:
      return fmt::format("Invalid symbol {}, offset {}.", symbol, offset);
    case Kind::InvalidLength:
      return fmt::format("Invalid input length: {}", length);
    case Kind::InvalidLastSymbol:
      return fmt::format("Invalid last symbol {}, offset {}.", symbol, offset);
    case Kind::InvalidPadding:
      return "Invalid padding";
  }
  return "Invalid padding";
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Every started group of three bytes takes four characters: 32 bytes give 34 / 3 * 4 = 44.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Missing bytes at the end count as zero, and padding then replaces the symbols that carry no
    // data. A single byte 1 gives the values 0 and 16, so "AQ==".
    const std::uint32_t chunk = (std::uint32_t{bytes[i]} << 16) |
                                (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
    text += kAlphabet[(chunk >> 18) & 63];
    text += kAlphabet[(chunk >> 12) & 63];
    text += left > 1 ? kAlphabet[(chunk >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[chunk & 63] : '=';
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, KeyDecodeError> decode_base64(std::string_view text) {
  // Symbols run up to the first "="; everything after it must be padding.
  const std::size_t symbols = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < symbols; ++i) {
    if (base64_value(text[i]) < 0) return invalid_symbol(i, text[i]);
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    // Anything after the first padding sign is reported as an error at that sign: "AB=C" gives
    // symbol 61, offset 2.
    if (text[i] != '=') return invalid_symbol(symbols, '=');
  }
  // A single left-over symbol holds six bits, too few for a byte. The length reported here counts
  // symbols, not bytes.
  if (symbols % 4 == 1) {
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::InvalidLength, 0, 0, symbols});
  }
  const std::size_t padding = text.size() - symbols;
  // Padding is required and must be exact: two left-over symbols need two signs, three need one,
  // and a full group none.
  if (padding != (4 - symbols % 4) % 4)
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::InvalidPadding});
  if (symbols % 4 != 0) {
    // The unused low bits of the last symbol must be zero (canonical form).
    const int last = base64_value(text[symbols - 1]);
    // Two symbols carry 12 bits for one byte, leaving four unused; three carry 18 for two bytes,
    // leaving two. "AQ==" passes because 16 has its low four bits clear, while "AB==" fails with
    // 1.
    const int unused_mask = symbols % 4 == 2 ? 0x0F : 0x03;
    if ((last & unused_mask) != 0) {
      return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::InvalidLastSymbol, symbols - 1,
                                            static_cast<std::uint8_t>(text[symbols - 1]), 0});
    }
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(symbols * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Older bits may shift out at the top, since at most 12 are still pending at any time.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(base64_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::expected<Key, KeyDecodeError> parse_key(std::string_view text) {
  Key key;
  // The length settles the format without ambiguity: a 32-byte key takes 44 characters in Base64,
  // so 64 characters can be a key only as hex.
  if (text.size() == 64) {
    for (std::size_t i = 0; i < 32; ++i) {
      const int high = hex::digit_value(text[2 * i]);
      const int low = hex::digit_value(text[2 * i + 1]);
      if (high < 0) return invalid_symbol(i, text[2 * i]);
      if (low < 0) return invalid_symbol(i, text[2 * i + 1]);
      key.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
  }
  auto bytes = decode_base64(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != key.bytes.size()) {
    // Here the length is the number of decoded bytes: a valid Base64 text of 16 bytes reports 16.
    return std::unexpected(KeyDecodeError{KeyDecodeError::Kind::InvalidLength, 0, 0, bytes->size()});
  }
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  return key;
}

std::string Key::to_base64() const { return encode_base64(bytes); }

std::string Key::to_hex() const {
  return hex::encode(bytes);
}

}  // namespace halvane::wireguard_api
