#pragma once
// WireGuard keys: 32 bytes, read from 64 hex digits or standard Base64, shown
// as Base64 in messages and as hex in debug records.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::wireguard_api {

struct Key {
  std::array<std::uint8_t, 32> bytes{};

  std::string to_base64() const;  // 44 characters with padding
  std::string to_hex() const;     // 64 lower-case digits
  auto operator<=>(const Key&) const = default;
};

// What a Base64 or hex text fails with; text() gives the decoder's message.
struct KeyDecodeError {
  enum class Kind { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind;
  std::size_t offset = 0;   // InvalidSymbol, InvalidLastSymbol
  std::uint8_t symbol = 0;  // InvalidSymbol, InvalidLastSymbol
  std::size_t length = 0;   // InvalidLength

  // "Invalid symbol {}, offset {}.", "Invalid input length: {}",
  // "Invalid last symbol {}, offset {}." or "Invalid padding".
  std::string text() const;
  bool operator==(const KeyDecodeError&) const = default;
};

// Standard Base64 (alphabet A-Z a-z 0-9 + /) with canonical "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, KeyDecodeError> decode_base64(std::string_view text);

// Exactly 64 characters are read as hex (an invalid digit is an invalid symbol
// at the offset of its key byte); anything else as Base64 of exactly 32 bytes.
std::expected<Key, KeyDecodeError> parse_key(std::string_view text);

}  // namespace halvane::wireguard_api
