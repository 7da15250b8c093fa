#pragma once
// Start configurations saved encrypted in the folder that a start request
// names: "openvpn.enc" and "wireguard.enc", each the compact JSON of its record
// under the folder's "daemon.key".

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "vpn/openvpn/start_config.hpp"
#include "vpn/wireguard/tunnel_config.hpp"

namespace halvane::daemon {

inline constexpr std::string_view kOpenVpnConfigFile = "openvpn.enc";
inline constexpr std::string_view kWireguardConfigFile = "wireguard.enc";

// The records' JSON, members in declaration order.
json::Value openvpn_config_json(const OpenVpnStartConfig& config);
json::Value wireguard_config_json(const WireguardTunnelConfig& config);
// Reads the JSON of an OpenVpnStartConfig: members matched exactly, unknown
// members skipped, "file_hash" missing or null for none.
Result<OpenVpnStartConfig> parse_openvpn_config(std::string_view text);

// Encrypts the record with the folder's key (created when missing) and writes
// it whole to <folder>/<file_name> (temporary file, then rename). Errors:
// "Failed to serialize config", "Encryption key error", "Encryption failed",
// "Failed to write encrypted config".
Status save_encrypted_config(const std::filesystem::path& folder, std::string_view file_name,
                             const OpenVpnStartConfig& config);
Status save_encrypted_config(const std::filesystem::path& folder, std::string_view file_name,
                             const WireguardTunnelConfig& config);

// Reads <folder>/openvpn.enc with the folder's key; never creates a key.
// Errors: "No saved config found", "Failed to read encrypted config",
// "Encryption key error", "Decryption failed", "Decrypted config is not valid
// UTF-8", "Failed to parse config JSON".
Result<OpenVpnStartConfig> load_saved_openvpn_config(const std::filesystem::path& folder);

}  // namespace halvane::daemon
