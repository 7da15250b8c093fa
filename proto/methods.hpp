/*
 * Maps between the control service's request paths and the `Method` enum through one constexpr
 * table. `method_for_path` searches the table by text, while `method_path` indexes it by
 * enumerator value, so the enum and the table must keep the same order.
 */
#pragma once
// The 15 methods of `pelorine.VPN`, all server-streaming, with their paths.

#include <array>
#include <optional>
#include <string_view>

namespace halvane::proto {

inline constexpr std::string_view kServicePrefix = "/pelorine.VPN/";

enum class Method {
  OpenVpnStart,
  OpenVpnStartFromFile,
  OpenVpnStop,
  OpenVpnStatus,
  WireguardStart,
  WireguardStop,
  WireguardStatus,
  ShadowsocksStart,
  ShadowsocksStop,
  ShadowsocksStatus,
  KillSwitchEnable,
  KillSwitchDisable,
  KillSwitchStatus,
  SystemPid,
  SystemPong,
};

struct MethodInfo {
  Method method;
  std::string_view path;  // "/pelorine.VPN/" and the method name
};

// Row i must hold the enumerator whose value is i: `OpenVpnStatus` is 3 and sits in row 3. A new
// method needs an enumerator, a row at the same position and a larger array size.
inline constexpr std::array<MethodInfo, 15> kMethods{{
    {Method::OpenVpnStart, "/pelorine.VPN/OpenVPNStart"},
    {Method::OpenVpnStartFromFile, "/pelorine.VPN/OpenVPNStartFromFile"},
    {Method::OpenVpnStop, "/pelorine.VPN/OpenVPNStop"},
    {Method::OpenVpnStatus, "/pelorine.VPN/OpenVPNStatus"},
    {Method::WireguardStart, "/pelorine.VPN/WireguardStart"},
    {Method::WireguardStop, "/pelorine.VPN/WireguardStop"},
    {Method::WireguardStatus, "/pelorine.VPN/WireguardStatus"},
    {Method::ShadowsocksStart, "/pelorine.VPN/ShadowsocksStart"},
    {Method::ShadowsocksStop, "/pelorine.VPN/ShadowsocksStop"},
    {Method::ShadowsocksStatus, "/pelorine.VPN/ShadowsocksStatus"},
    {Method::KillSwitchEnable, "/pelorine.VPN/KillSwitchEnable"},
    {Method::KillSwitchDisable, "/pelorine.VPN/KillSwitchDisable"},
    {Method::KillSwitchStatus, "/pelorine.VPN/KillSwitchStatus"},
    {Method::SystemPid, "/pelorine.VPN/SystemPid"},
    {Method::SystemPong, "/pelorine.VPN/SystemPong"},
}};

// The method whose path is exactly `path` (case-sensitive), if any.
constexpr std::optional<Method> method_for_path(std::string_view path) {
  for (const MethodInfo& info : kMethods) {
    if (info.path == path) return info.method;
  }
  // "/pelorine.VPN/OpenVpnStart" ends here, because the table spells it "OpenVPNStart".
  return std::nullopt;
}

// There is no bounds check: `method` must be a declared enumerator, since a cast value outside 0
// to 14 would index past the table.
constexpr std::string_view method_path(Method method) {
  return kMethods[static_cast<std::size_t>(method)].path;
}

}  // namespace halvane::proto
