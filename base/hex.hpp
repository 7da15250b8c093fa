#pragma once
// Hexadecimal text of bytes.

#include <cstdint>
#include <span>
#include <string>

namespace halvane::hex {

// Two lower-case digits per byte.
std::string encode(std::span<const std::uint8_t> bytes);
// The value of one digit of either case; -1 for any other character.
int digit_value(char c);

}  // namespace halvane::hex
