// The auth token and the request gate.

#include "ipc/auth_token.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

// The bytes 0xA0 to 0xBF use the letters a and b in their digits, which gives the upper-case
// variant something to change.
const AuthToken kToken = [] {
  AuthToken token{};
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(0xA0 + i);
  return token;
}();

TEST(AuthGate, ChecksTheAuthorizationValueStepByStep) {
  const std::string hex = auth_token_hex(kToken);
  ASSERT_EQ(hex, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string_view> refusal;
  };
  // Several values break more than one rule, and the expected text shows which check comes first:
  // the "\xc3\xa9" value has an even 66 characters but fails on encoding, while "Bearer " makes 71
  // and fails on odd length. Adding "00" decodes to 33 bytes, so only the size differs.
  const Case cases[] = {
      {hex, std::nullopt},
      {upper, std::nullopt},
      {std::nullopt, "Missing auth token"},
      {hex + "\xc3\xa9", "Invalid authorization header encoding"},
      {hex + "\n", "Invalid authorization header encoding"},
      {"Bearer " + hex, "Invalid authorization token format"},
      {hex + "\t", "Invalid authorization token format"},
      {hex.substr(0, 63), "Invalid authorization token format"},
      {hex + "zz", "Invalid authorization token format"},
      {hex + "00", "Invalid auth token"},
      {hex.substr(0, 62) + "00", "Invalid auth token"},
      {"", "Invalid auth token"},
  };
  for (const Case& c : cases) {
    // The view borrows the text of c, which outlives the call.
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(check_authorization(value, kToken), c.refusal) << c.value.value_or("<absent>");
  }
}

// Two equal draws of 32 random bytes are too unlikely to matter, so equality would mean a constant
// or repeated source.
TEST(AuthToken, IsFreshAtEveryDraw) {
  const auto first = generate_auth_token();
  const auto second = generate_auth_token();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace halvane::daemon
