/*
 * Stores start configurations as encrypted JSON in a folder and loads the OpenVPN one back. Saving
 * goes from record to compact JSON, encryption under the folder's key and an atomic file write;
 * loading runs the same path backwards and adds a UTF-8 check before parsing. The two directions
 * treat the key differently: saving creates it if needed, loading insists that it exists. Each
 * stage puts its own message around the underlying error, so the outer text tells which stage
 * failed.
 */
#include "crypto/saved_config.hpp"

#include <system_error>

#include "base/fs.hpp"
#include "base/utf8_path.hpp"
#include "base/paths.hpp"
#include "crypto/aes.hpp"
#include "crypto/key_file.hpp"

namespace halvane::daemon {
namespace {

// Writes null for an absent value, so that the key is present in the record either way.
json::Value optional_json(const auto& value) {
  if (!value) return nullptr;
  return json::Value(*value);
}

// Common end of both save overloads; they differ only in how the record is built.
Status save_json(const std::filesystem::path& folder, std::string_view file_name, const json::Value& record) {
  const std::string plaintext = json::dump_compact(record);  // writing never fails: invalid UTF-8 is replaced
  // May create the key file as a side effect of the first save in this folder.
  auto key = open_config_cipher(folder);
  if (!key) return std::unexpected(key.error());
  auto encrypted = encrypt_config(*key, plaintext);
  if (!encrypted) return fail("Encryption failed", encrypted.error());
  // Replaced in one step, so that a failed save does not leave a half-written file, and readable
  // by the owner alone.
  if (auto written = fs::write_file_atomic(folder / file_name, *encrypted, 0600); !written) {
    return fail("Failed to write encrypted config", written.error());
  }
  return {};
}

}  // namespace

// The key names are a stored format shared with parse_openvpn_config: renaming one on one side
// only makes files already saved unreadable.
json::Value openvpn_config_json(const OpenVpnStartConfig& config) {
  json::Value out = json::Value::object();
  out["resource_path"] = config.resource_path.string();
  out["config_path"] = config.config_path.string();
  out["auth_user_pass"] = config.auth_user_pass.string();
  out["status_path"] = config.status_path.string();
  out["log_path"] = config.log_path.string();
  out["file_hash"] = optional_json(config.file_hash);
  return out;
}

// The record holds the private and preshared keys in plain text, so it must reach the disk only
// through save_json's encryption.
json::Value wireguard_config_json(const WireguardTunnelConfig& config) {
  json::Value peers = json::Value::array();
  for (const WireguardTunnelPeer& peer : config.peers) {
    json::Value entry = json::Value::object();
    entry["public_key"] = peer.public_key;
    entry["preshared_key"] = optional_json(peer.preshared_key);
    entry["endpoint"] = optional_json(peer.endpoint);
    entry["allowed_ips"] = peer.allowed_ips;
    entry["persistent_keepalive"] = optional_json(peer.persistent_keepalive);
    peers.push_back(std::move(entry));
  }
  json::Value out = json::Value::object();
  out["interface_name"] = optional_json(config.interface_name);
  out["private_key"] = config.private_key;
  out["address"] = config.address;
  out["listen_port"] = config.listen_port;
  out["mtu"] = optional_json(config.mtu);
  out["dns"] = config.dns;
  out["peers"] = std::move(peers);
  out["resource_path"] = config.resource_path.string();
  return out;
}

// The five paths are required and the first that is missing or not a string ends the parse;
// file_hash alone may be absent.
Result<OpenVpnStartConfig> parse_openvpn_config(std::string_view text) {
  auto reader = json::read_object(text);
  if (!reader) return std::unexpected(reader.error());
  OpenVpnStartConfig config;
  // Pairs each key with a pointer to the field it fills. The pointers refer to the local config,
  // which is returned only once all have been read.
  for (auto [key, field] :
       {std::pair{"resource_path", &config.resource_path}, std::pair{"config_path", &config.config_path},
        std::pair{"auth_user_pass", &config.auth_user_pass}, std::pair{"status_path", &config.status_path},
        std::pair{"log_path", &config.log_path}}) {
    auto value = reader->get<std::string>(key);
    if (!value) return std::unexpected(value.error());
    *field = utf8_path(*value);
  }
  auto hash = reader->get_optional<std::string>("file_hash");
  if (!hash) return std::unexpected(hash.error());
  config.file_hash = *hash;
  return config;
}

Status save_encrypted_config(const std::filesystem::path& folder, std::string_view file_name,
                             const OpenVpnStartConfig& config) {
  return save_json(folder, file_name, openvpn_config_json(config));
}

Status save_encrypted_config(const std::filesystem::path& folder, std::string_view file_name,
                             const WireguardTunnelConfig& config) {
  return save_json(folder, file_name, wireguard_config_json(config));
}

// A file that is not there is told apart from one that cannot be read, decrypted or parsed.
Result<OpenVpnStartConfig> load_saved_openvpn_config(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kOpenVpnConfigFile;
  std::error_code error;
  // Looks at the name itself without following a link, so a dangling link counts as present and
  // goes on to the read, which does not follow it either. If the status cannot be determined, the
  // answer is also "No saved config found".
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
    return fail("No saved config found");
  auto data = fs::read_file_no_follow(path);
  if (!data) return fail("Failed to read encrypted config", data.error());
  // Not load_or_create_key: a newly made key could never decrypt an existing file and would only
  // hide that the old one is gone.
  auto key = load_key(folder);
  if (!key) return fail("Encryption key error", key.error());
  auto plaintext = decrypt_config(*key, *data);
  if (!plaintext) return fail("Decryption failed", plaintext.error());
  // Decryption proves that the bytes are those that were encrypted, not that they are text, so
  // this is checked before the JSON parser sees them.
  if (!paths::is_valid_utf8(*plaintext)) {
    return fail("Decrypted config is not valid UTF-8", "invalid utf-8 sequence");
  }
  auto config = parse_openvpn_config(*plaintext);
  if (!config) return fail("Failed to parse config JSON", config.error());
  return config;
}

}  // namespace halvane::daemon
