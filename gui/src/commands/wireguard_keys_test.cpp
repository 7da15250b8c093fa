// WireGuard key pairs and the stored key records.

#include <openssl/evp.h>

#include "testing/support/gui/command_test_app.hpp"
#include "commands/wireguard_keys.hpp"
#include "settings/settings_store.hpp"

namespace halvane::gui {
namespace {

// Expects 64 hex digits; byte i comes from digits 2i and 2i + 1, so a leading "77" gives 119.
Key from_hex(std::string_view hex) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return key;
}

Key from_base64(const std::string& text) {
  Key key{};
  unsigned char out[48];
  // 44 characters decode to 33 bytes because EVP_DecodeBlock counts the "=" as a zero byte; only
  // the first 32 are the key.
  EXPECT_EQ(EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())), 33);
  std::copy(out, out + 32, key.begin());
  return key;
}

TEST(X25519, MatchesTheRfc7748VectorWithAndWithoutClamping) {
  // RFC 7748, section 6.1: Alice's private key and public key.
  Key alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key expected = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(x25519_public_key(alice).value(), expected);
  // Clamping by hand turns the first byte from 0x77 into 0x70 and the last from 0x2a into 0x6a.
  // The public key must not change, because the derivation clamps in the same way.
  alice[0] &= 248;
  alice[31] &= 127;
  alice[31] |= 64;
  EXPECT_EQ(x25519_public_key(alice).value(), expected);
}

class WireGuardKeys : public CommandTestApp {};

TEST_F(WireGuardKeys, KeyPairsAreFreshAndBelongTogether) {
  auto first = call("create_wireguard_config").value;
  auto second = call("create_wireguard_config").value;
  for (const char* key : {"privateKey", "publicKey", "presharedKey"}) {
    EXPECT_NE(first[key], second[key]);
    EXPECT_EQ(first[key].get<std::string>().size(), 44u);
    EXPECT_TRUE(first[key].get<std::string>().ends_with("="));
  }
  // The reply keeps the order in which its keys were inserted.
  EXPECT_EQ(first.begin().key(), "privateKey");
  EXPECT_EQ(x25519_public_key(from_base64(first["privateKey"])).value(), from_base64(first["publicKey"]));
}

// All steps work on one store, so each count builds on the steps before it. The test also changes
// the list through its own `store`, which has to show the same values as the one the commands
// open.
TEST_F(WireGuardKeys, StoredListKeepsWhatItCannotRead) {
  auto store = open_settings_store(*handle);
  ASSERT_TRUE(store.has_value());
  // What a record given only "pubk" looks like when listed: the other five keys are present as
  // null.
  const Json list_only = {{"privk", nullptr}, {"pubk", "P"},    {"preshared", nullptr},
                          {"ip", nullptr},     {"name", nullptr}, {"created_at", nullptr}};
  EXPECT_EQ(call("get_wireguard_configs").value, Json::array());

  ASSERT_TRUE(call("store_wireguard_config", Json{{"config", {{"pubk", "P"}}}}).ok);
  // The same record again must add a second element, not replace the first.
  ASSERT_TRUE(call("store_wireguard_config", Json{{"config", {{"pubk", "P"}}}}).ok);
  EXPECT_EQ(call("get_wireguard_configs").value, Json::array({list_only, list_only}));
  auto stamped = call("store_wireguard_config", Json{{"config", {{"name", "n"}, {"createdAt", 1700000000123}}}});
  ASSERT_TRUE(stamped.ok);
  EXPECT_EQ(call("get_wireguard_configs").value.back()["created_at"], 1700000000123);

  // Neither refused record may reach the list: 1.5 is no integer, and the second gives one field
  // under both of its spellings. The count therefore stays at 3.
  auto fractional = call("store_wireguard_config", Json{{"config", {{"createdAt", 1.5}}}});
  EXPECT_FALSE(fractional.ok);
  auto twice = call("store_wireguard_config", Json{{"config", {{"createdAt", 1}, {"created_at", 2}}}});
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(call("get_wireguard_configs").value.size(), 3u);

  // An element that does not read stays in the file and is skipped; so is a value that is no list.
  auto list = (*store)->get("wireguard_config_list").value();
  list.push_back(Json{{"pubk", 5}});
  (*store)->set("wireguard_config_list", list);
  // A record may also be an array, read by position. The store now holds 3 records, the unreadable
  // one and this one, 5 in all, of which 4 are listed.
  ASSERT_TRUE(call("store_wireguard_config", Json{{"config", Json::array({"k"})}}).ok);
  auto kept = (*store)->get("wireguard_config_list").value();
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[3], (Json{{"pubk", 5}}));
  EXPECT_EQ(call("get_wireguard_configs").value.size(), 4u);

  (*store)->set("wireguard_config_list", "text");
  EXPECT_EQ(call("get_wireguard_configs").value, Json::array());
  // Storing over a value that is no list keeps that value as the first element.
  ASSERT_TRUE(call("store_wireguard_config", Json{{"config", {{"pubk", "P"}}}}).ok);
  EXPECT_EQ((*store)->get("wireguard_config_list").value(), Json::array({"text", list_only}));

  ASSERT_TRUE(call("clear_wireguard_configs").ok);
  EXPECT_EQ(call("get_wireguard_configs").value, Json::array());
  // Looks at the store itself, since the listing would also be empty if unreadable elements were
  // left.
  EXPECT_EQ((*store)->get("wireguard_config_list").value(), Json::array());
}

}  // namespace
}  // namespace halvane::gui
