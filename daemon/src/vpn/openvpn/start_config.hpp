#pragma once
// The parameters of one OpenVPN start, kept for reconnects.

#include <filesystem>
#include <optional>
#include <string>

namespace halvane::daemon {

struct OpenVpnStartConfig {
  std::filesystem::path resource_path;   // folder of the key file and "openvpn.enc"
  std::filesystem::path config_path;     // OpenVPN configuration file
  std::filesystem::path auth_user_pass;  // OpenVPN credentials file; must exist
  std::filesystem::path status_path;     // OpenVPN's own status file
  std::filesystem::path log_path;        // kept with the configuration, not used
  std::optional<std::string> file_hash;  // expected SHA-256 of the executable, lower-case hex

  // What `config_path` and `auth_user_pass` held, read with the rights of the
  // caller who named them. The engine checks these bytes and gives OpenVPN
  // private copies of them; it never opens the caller's paths. Not saved in
  // "openvpn.enc"; the credentials are never logged.
  std::string config_text;
  std::string credentials;

  bool operator==(const OpenVpnStartConfig&) const = default;
};

}  // namespace halvane::daemon
