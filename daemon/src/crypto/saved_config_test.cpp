/*
 * Tests the encrypted round trip of start configurations, in a temporary folder made for each
 * test. Saving goes through the JSON record, the folder's key and the sealed file; loading runs
 * the same path backwards, and the tests break it one stage at a time to pin which error is
 * reported. Some tests call the key and cipher functions directly, to plant plaintext that a
 * normal save would not produce or to check what a save wrote. The helpers read and write raw
 * bytes, so a test can swap the key or the sealed file between calls.
 */
#include "crypto/saved_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.hpp"
#include "crypto/aes.hpp"
#include "crypto/key_file.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using log::Level;

// Every member is set, the optional file hash included, so the equality check after a round trip
// covers them all. The paths are plain text here; nothing has to exist at them.
OpenVpnStartConfig openvpn_config() {
  return {"/srv/halvane",        "/srv/halvane/config.ovpn", "/srv/halvane/auth.txt",
          "/srv/halvane/status", "/srv/halvane/openvpn.log", "abc123"};
}

class SavedConfigTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return sandbox_.root(); }
  // The file must exist, because the result is dereferenced without a check.
  std::string read(const std::string& name) const { return *fs::read_file_no_follow(folder() / name); }
  void write(const std::string& name, std::string_view bytes) const {
    // A failed ASSERT leaves only this helper, which must return void for it to compile; the
    // calling test carries on.
    ASSERT_TRUE(fs::write_file_atomic(folder() / name, bytes, 0600));
  }

  testing::Sandbox sandbox_;
  testing::LogCapture logs_;
};

TEST_F(SavedConfigTest, AnOpenVpnConfigurationRoundTripsUnderAPrivateKey) {
  // The folder starts without a key, so this first save has to generate one and log it.
  ASSERT_TRUE(save_encrypted_config(folder(), kOpenVpnConfigFile, openvpn_config()));
  EXPECT_EQ(logs_.messages(Level::Info).size(), 1u);
  EXPECT_TRUE(
      logs_.contains(Level::Info, "Generated new encryption key at " + (folder() / "daemon.key").string()));

  struct stat info {};
  ASSERT_EQ(::stat((folder() / "daemon.key").string().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 32);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The sealed file is 28 bytes longer than the compact JSON, whatever the record's length. The
  // next test uses the same figure for its short file.
  EXPECT_EQ(read("openvpn.enc").size(),
            json::dump_compact(openvpn_config_json(openvpn_config())).size() + 28);

  const std::string key = read("daemon.key");
  ASSERT_TRUE(save_encrypted_config(folder(), kOpenVpnConfigFile, openvpn_config()));
  EXPECT_EQ(read("daemon.key"), key) << "the second save reuses the key";
  // The count is still 1: a second key would have logged a second message.
  EXPECT_EQ(logs_.messages(Level::Info).size(), 1u);
  EXPECT_EQ(load_saved_openvpn_config(folder()), openvpn_config());
}

TEST_F(SavedConfigTest, TamperedShortAndForeignFilesFailToDecrypt) {
  ASSERT_TRUE(save_encrypted_config(folder(), kOpenVpnConfigFile, openvpn_config()));
  const std::string sealed = read("openvpn.enc");
  const std::string key = read("daemon.key");
  std::vector<std::pair<std::string, std::string>> cases;  // openvpn.enc, daemon.key
  // Flips the lowest bit of one byte at the start, at offset 12, in the middle and at the end, so
  // a change in any of these places must be noticed.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, sealed.size() / 2, sealed.size() - 1}) {
    std::string flipped = sealed;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    cases.emplace_back(flipped, key);
  }
  // One byte less than the 28 that sealing adds, so the file is too short even for an empty
  // plaintext.
  cases.emplace_back(sealed.substr(0, 27), key);
  // An intact file under another key. The key has the right length, so loading it succeeds and the
  // failure comes from decryption.
  cases.emplace_back(sealed, std::string(32, 'k'));
  for (const auto& [file, key_bytes] : cases) {
    // Both files are rewritten in each round, so no case inherits the damage of the one before.
    write("openvpn.enc", file);
    write("daemon.key", key_bytes);
    auto loaded = load_saved_openvpn_config(folder());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), "Decryption failed: Decryption failed");
  }
}

TEST_F(SavedConfigTest, EncryptingTwiceUsesAFreshNonce) {
  const ConfigKey key{};
  auto first = encrypt_config(key, "{}");
  auto second = encrypt_config(key, "{}");
  ASSERT_TRUE(first && second);
  // Same key and same text, yet different bytes; both must still decrypt, so what differs travels
  // inside the sealed text.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(decrypt_config(key, *first), "{}");
  EXPECT_EQ(decrypt_config(key, *second), "{}");
  // Half a key is refused by its length before anything is encrypted.
  EXPECT_EQ(encrypt_config(std::span(key).first(16), "{}").error().description(), "Invalid key length");
}

TEST_F(SavedConfigTest, LoadingNeverCreatesOrReplacesAKey) {
  // Config and key are both missing here, and the missing config is the error reported.
  auto missing = load_saved_openvpn_config(folder());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "No saved config found");
  EXPECT_FALSE(std::filesystem::exists(folder() / "daemon.key"));

  ASSERT_TRUE(save_encrypted_config(folder(), kOpenVpnConfigFile, openvpn_config()));
  // With the sealed file present and its key gone, a fresh key could not decrypt it, so loading
  // has to fail and leave the folder without one.
  std::filesystem::remove(folder() / "daemon.key");
  auto keyless = load_saved_openvpn_config(folder());
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().description(), "Encryption key error");
  EXPECT_FALSE(std::filesystem::exists(folder() / "daemon.key"));
}

TEST_F(SavedConfigTest, AKeyFileOfTheWrongSizeIsRefusedAndKept) {
  // One byte below and one above the 32 that a key file holds. Replacing such a file would make
  // anything sealed with it unreadable, so the save fails, keeps its bytes and writes no config.
  for (std::size_t size : {31u, 33u}) {
    write("daemon.key", std::string(size, 'k'));
    auto saved = save_encrypted_config(folder(), kWireguardConfigFile, WireguardTunnelConfig{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(),
              "Encryption key error: Key file has wrong size (" + std::to_string(size) + " bytes)");
    EXPECT_EQ(read("daemon.key"), std::string(size, 'k'));
    EXPECT_FALSE(std::filesystem::exists(folder() / "wireguard.enc"));
  }
  // With no folder the key cannot be created, so the key error comes before any attempt to write
  // the config.
  auto no_folder = save_encrypted_config(folder() / "missing", kWireguardConfigFile, WireguardTunnelConfig{});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().description(), "Encryption key error");
}

TEST_F(SavedConfigTest, TheWireguardRecordIsWrittenInDeclaredOrder) {
  // The interface name, MTU and preshared key stay unset, to show that absent members are written
  // as null and not left out.
  WireguardTunnelConfig config;
  config.private_key = "priv";
  config.address = "10.2.0.2/32";
  config.listen_port = 51000;
  config.dns = {"10.2.0.1"};
  config.peers = {{"pub", std::nullopt, "198.51.100.7:51820", {"0.0.0.0/0"}, 25}};
  config.resource_path = "/srv/halvane";
  EXPECT_EQ(
      json::dump_compact(wireguard_config_json(config)),
      R"({"interface_name":null,"private_key":"priv","address":"10.2.0.2/32","listen_port":51000,"mtu":null,)"
      R"("dns":["10.2.0.1"],"peers":[{"public_key":"pub","preshared_key":null,"endpoint":"198.51.100.7:51820",)"
      R"("allowed_ips":["0.0.0.0/0"],"persistent_keepalive":25}],"resource_path":"/srv/halvane"})");

  ASSERT_TRUE(save_encrypted_config(folder(), kWireguardConfigFile, config));
  // The header offers a loader only for the OpenVPN record, so this one is decrypted by hand and
  // compared as text.
  auto key = load_key(folder());
  ASSERT_TRUE(key);
  EXPECT_EQ(decrypt_config(*key, read("wireguard.enc")), json::dump_compact(wireguard_config_json(config)));
}

TEST_F(SavedConfigTest, TheOpenVpnRecordIsReadStrictly) {
  // Left without its closing brace, so that each case can append members and close the object
  // itself.
  const std::string full =
      R"({"resource_path":"r","config_path":"c","auth_user_pass":"a","status_path":"s","log_path":"l")";
  EXPECT_EQ(parse_openvpn_config(full + "}")->file_hash, std::nullopt);
  EXPECT_EQ(parse_openvpn_config(full + R"(,"file_hash":null})")->file_hash, std::nullopt);
  EXPECT_EQ(parse_openvpn_config(full + R"(,"file_hash":"h","extra":1})")->file_hash, "h");
  // A repeated member is an error; the later value does not replace the first. The next case
  // leaves out the required "config_path".
  EXPECT_FALSE(parse_openvpn_config(full + R"(,"config_path":"again"})"));
  EXPECT_FALSE(
      parse_openvpn_config(R"({"resource_path":"r","auth_user_pass":"a","status_path":"s","log_path":"l"})"));

  const ConfigKey key{};
  // The same 32 bytes as the key above, so text sealed by hand gets through decryption and the
  // failures below come from the steps after it.
  ASSERT_TRUE(fs::write_file_atomic(folder() / "daemon.key", std::string(32, '\0'), 0600));
  write("openvpn.enc", *encrypt_config(key, R"({"resource_path":"r"})"));
  EXPECT_EQ(load_saved_openvpn_config(folder()).error().description(), "Failed to parse config JSON");
  // The byte 0xff cannot occur in UTF-8. The text is not JSON either, so the error shows that the
  // encoding is checked first.
  write("openvpn.enc", *encrypt_config(key, "\xff\xfe"));
  EXPECT_EQ(load_saved_openvpn_config(folder()).error().description(), "Decrypted config is not valid UTF-8");
}

}  // namespace
}  // namespace halvane::daemon
