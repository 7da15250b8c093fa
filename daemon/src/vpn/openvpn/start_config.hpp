#pragma once
// The OpenVPN start parameters that every start takes.

#include <filesystem>
#include <optional>
#include <string>

namespace halvane::daemon {

struct OpenVpnStartConfig {
  std::filesystem::path resource_path;  // folder of the key file and "openvpn.enc"
  std::filesystem::path config_path;
  std::filesystem::path auth_user_pass;
  std::filesystem::path status_path;
  std::filesystem::path log_path;
  std::optional<std::string> file_hash;  // expected SHA-256 of the OpenVPN executable

  bool operator==(const OpenVpnStartConfig&) const = default;
};

}  // namespace halvane::daemon
