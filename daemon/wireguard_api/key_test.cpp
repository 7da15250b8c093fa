/*
 * Checks the parsers for WireGuard key texts, IP addresses with a prefix length, and socket
 * addresses. The tests share no state and call the parsers directly. Key and prefix cases run from
 * tables, and a failing row prints its own input text. Errors are compared by their full message,
 * so rewording one in the parser breaks a row here.
 */
#include "daemon/wireguard_api/key.hpp"

#include <gtest/gtest.h>

#include "daemon/wireguard_api/ip_addr_mask.hpp"

namespace halvane::wireguard_api {
namespace {

// Both constants spell the bytes 0 to 31, all different, so a swapped or shifted byte shows up in
// the comparison.
constexpr const char* kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(WireguardKey, HexAndBase64OfTheSameBytesGiveTheSameKey) {
  auto from_hex = parse_key(kHex);
  auto from_base64 = parse_key(kBase64);
  ASSERT_TRUE(from_hex && from_base64);
  EXPECT_EQ(*from_hex, *from_base64);
  EXPECT_EQ(from_hex->to_base64(), kBase64);
  EXPECT_EQ(from_hex->to_hex(), kHex);
  std::string upper = kHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_key(upper), from_hex);
}

TEST(WireguardKey, DecodingErrorsUseTheBase64DecodersTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string not_hex(64, 'g');  // valid Base64 of 48 bytes, but 64 characters are read as hex
  // In the second row 'x' is character 63, which belongs to key byte 63 / 2 = 31. In the row
  // ending "Hh9=", 43 data symbols carry 258 bits for a 256-bit key; '8' leaves the two spare bits
  // at 00, but '9' leaves 01 and is refused.
  const Case cases[] = {
      {not_hex, "Invalid symbol 103, offset 0."},
      {std::string(62, '0') + "0x", "Invalid symbol 120, offset 31."},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", "Invalid input length: 31"},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "Invalid padding"},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8==", "Invalid padding"},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", "Invalid last symbol 57, offset 42."},
      {"AAECAwQFBgcICQoLDA0ODxAREhMU!RYXGBkaGxwdHh8=", "Invalid symbol 33, offset 28."},
      {"AAEC=wQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "Invalid symbol 61, offset 4."},
      {"A", "Invalid input length: 1"},
  };
  for (const Case& c : cases) {
    auto key = parse_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error().text(), c.error) << c.text;
  }
}

TEST(IpAddrMask, ParsesPrefixesWithinTheFamilyLimit) {
  struct Case {
    std::string text;
    std::optional<std::string> address;
    int cidr = 0;
  };
  // A bare address gets its family's full length, 32 or 128. The prefix may have a plus sign or
  // leading zeros, so /008 is 8, while an octet written 010 is refused.
  const Case cases[] = {
      {"10.0.0.2", "10.0.0.2", 32},
      {"2001:db8::1", "2001:db8::1", 128},
      {"10.0.0.0/8", "10.0.0.0", 8},
      {"0.0.0.0/+0", "0.0.0.0", 0},
      {"::/0", "::", 0},
      {"10.0.0.0/008", "10.0.0.0", 8},
      {"fd00::/128", "fd00::", 128},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.0/8/8", std::nullopt},
      {"fd00::/129", std::nullopt},
      {"example.com/8", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"10.0.0.0/-1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto mask = parse_ip_addr_mask(c.text);
    if (!c.address) {
      ASSERT_FALSE(mask) << c.text;
      EXPECT_EQ(mask.error().to_string(), "IP address/mask parse error");
      continue;
    }
    ASSERT_TRUE(mask) << c.text;
    EXPECT_EQ(mask->address.to_string(), *c.address) << c.text;
    EXPECT_EQ(mask->cidr, c.cidr) << c.text;
  }
}

TEST(SocketAddress, TakesAnIpAndPortButNoHostName) {
  EXPECT_EQ(parse_socket_address("198.51.100.7:51820")->port(), 51820);
  EXPECT_EQ(parse_socket_address("[2001:db8::1]:4500")->address().to_string(), "2001:db8::1");
  EXPECT_FALSE(parse_socket_address("vpn.example.com:51820"));
  EXPECT_FALSE(parse_socket_address("198.51.100.7"));
  EXPECT_FALSE(parse_socket_address("198.51.100.7:70000"));
  // Without brackets the port cannot be told from the address's own colon-separated groups.
  EXPECT_FALSE(parse_socket_address("2001:db8::1:51820"));
}

}  // namespace
}  // namespace halvane::wireguard_api
