/*
 * Checks the hexadecimal helpers on a few chosen values.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <array>

namespace halvane::hex {
namespace {

TEST(Hex, EncodesLowerCaseAndReadsDigitsOfEitherCase) {
  // The first two show that leading zeros are kept; 0xa5 would expose swapped halves.
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(encode(bytes), "000fa5ff");
  EXPECT_EQ(digit_value('7'), 7);
  EXPECT_EQ(digit_value('b'), 11);
  EXPECT_EQ(digit_value('F'), 15);
  EXPECT_EQ(digit_value('g'), -1);
}

}  // namespace
}  // namespace halvane::hex
