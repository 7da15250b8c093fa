#pragma once
// Finding OpenVPN processes in the system's process table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/branding.hpp"

namespace halvane::daemon {

struct OpenVpnProcessInfo {
  std::string name;  // image name, lower case
  std::optional<std::string>
      parent_name;  // as the table gives it; absent when the parent is not in the table
  std::optional<std::uint32_t> parent_pid;  // present exactly when parent_name is
  std::uint64_t start_time = 0;             // seconds since the Unix epoch; 0 when unknown
  std::uint32_t pid = 0;

  bool operator==(const OpenVpnProcessInfo&) const = default;
};

// True when the image name, lower-cased and without "-x64" and "-arm64", is
// "openvpn", "openvpn.exe" or one of the branding's OpenVPN executables, or
// contains both the brand prefix and "openvpn".
bool is_openvpn_image(std::string_view image_name, const Branding& branding);

// True when a process with this parent counts as the daemon's own: its parent
// is unknown, is this process, or is one of the shells "sh", "bash",
// "powershell.exe", "cmd.exe" (compared exactly).
bool has_own_parent(const OpenVpnProcessInfo& process);

// The first OpenVPN process of a fresh snapshot of the process table; with
// `check_parent`, the first one whose parent counts as the daemon's own.
std::optional<OpenVpnProcessInfo> find_openvpn_process(const Branding& branding, bool check_parent);

}  // namespace halvane::daemon
