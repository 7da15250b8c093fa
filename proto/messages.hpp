/*
 * Plain aggregate structs that carry requests and replies between memory and a codec. A visitor
 * passed to `fields` sees the members one at a time, and because `Self` is deduced, the same list
 * serves a const message being read and a mutable one being filled. A member, its `fields` entry
 * and the defaulted equality belong together: a member left out of `fields` would still be
 * compared but never reach the visitor. `CliModeConfig` and `WireguardPeer` also occur nested
 * inside start requests.
 */
#pragma once
// The messages of the control service `pelorine.VPN`, as both programs hold
// them in memory. Scalars without presence: a default value and an absent
// field are the same thing; `cli_mode` has presence.
//
// Each message lists its fields for the codec: `fields(self, f)` calls
// f(number, name, member) in ascending field number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::proto {

struct Response {
  static constexpr std::string_view kName = "Response";
  std::string command;
  // `success` and `error` are independent and both start false. testing/control_caller.cpp tests
  // only `error`: when it is set it prints `message`, otherwise `payload`.
  bool success = false;
  std::string payload;
  bool error = false;
  std::string message;

  // `f` is called as an lvalue, so one visitor object can gather state across the calls. The
  // members are lvalues too, const when `self` is const, which lets a decoder assign through them.
  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "command", self.command);
    f(2, "success", self.success);
    f(3, "payload", self.payload);
    f(4, "error", self.error);
    f(5, "message", self.message);
  }
  bool operator==(const Response&) const = default;
};

struct EmptyRequest {
  static constexpr std::string_view kName = "EmptyRequest";

  // `f` is never called, so a visitor finds no field to write or to fill.
  template <class Self, class F>
  static void fields(Self&, F&&) {}
  bool operator==(const EmptyRequest&) const = default;
};

struct CliModeConfig {
  static constexpr std::string_view kName = "CliModeConfig";
  bool enabled = false;
  std::string executable;
  std::vector<std::string> args;
  std::uint32_t max_retries = 0;
  std::uint32_t cooldown_seconds = 0;

  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "enabled", self.enabled);
    f(2, "executable", self.executable);
    f(3, "args", self.args);
    f(4, "max_retries", self.max_retries);
    f(5, "cooldown_seconds", self.cooldown_seconds);
  }
  bool operator==(const CliModeConfig&) const = default;
};

// Must stay an aggregate with its members in this order: testing/control_caller.cpp builds it with
// designated initializers, which C++ accepts only in declaration order. Members left out there,
// such as `log_path`, keep their defaults.
struct OpenVpnStartRequest {
  static constexpr std::string_view kName = "OpenVpnStartRequest";
  std::string resource_path;
  std::string config_path;
  std::string auth_user_pass;
  std::string status_path;
  std::string log_path;
  std::string file_hash;
  // Empty by default, which compares unequal to a present `CliModeConfig` whose own fields are all
  // at their defaults.
  std::optional<CliModeConfig> cli_mode;

  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "resource_path", self.resource_path);
    f(2, "config_path", self.config_path);
    f(3, "auth_user_pass", self.auth_user_pass);
    f(4, "status_path", self.status_path);
    f(5, "log_path", self.log_path);
    f(6, "file_hash", self.file_hash);
    f(7, "cli_mode", self.cli_mode);
  }
  bool operator==(const OpenVpnStartRequest&) const = default;
};

struct OpenVpnStartFromFileRequest {
  static constexpr std::string_view kName = "OpenVpnStartFromFileRequest";
  std::string resource_path;

  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "resource_path", self.resource_path);
  }
  bool operator==(const OpenVpnStartFromFileRequest&) const = default;
};

struct WireguardPeer {
  static constexpr std::string_view kName = "WireguardPeer";
  std::string public_key;
  std::string preshared_key;
  std::string endpoint;
  std::vector<std::string> allowed_ips;
  std::uint32_t persistent_keepalive = 0;

  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "public_key", self.public_key);
    f(2, "preshared_key", self.preshared_key);
    f(3, "endpoint", self.endpoint);
    f(4, "allowed_ips", self.allowed_ips);
    f(5, "persistent_keepalive", self.persistent_keepalive);
  }
  bool operator==(const WireguardPeer&) const = default;
};

struct WireguardStartRequest {
  static constexpr std::string_view kName = "WireguardStartRequest";
  std::string interface_name;
  std::string private_key;
  std::string address;
  std::uint32_t listen_port = 0;
  std::uint32_t mtu = 0;
  std::string dns;
  // Equality follows vector order: the same peers listed in another order make an unequal request.
  std::vector<WireguardPeer> peers;
  std::string resource_path;
  std::optional<CliModeConfig> cli_mode;

  // The visitor has to accept strings, 32-bit integers, a vector of messages and an optional
  // message. The last two hold types with a `fields` of their own, so a codec can recurse into
  // them.
  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "interface_name", self.interface_name);
    f(2, "private_key", self.private_key);
    f(3, "address", self.address);
    f(4, "listen_port", self.listen_port);
    f(5, "mtu", self.mtu);
    f(6, "dns", self.dns);
    f(7, "peers", self.peers);
    f(8, "resource_path", self.resource_path);
    f(9, "cli_mode", self.cli_mode);
  }
  bool operator==(const WireguardStartRequest&) const = default;
};

struct KillSwitchEnableRequest {
  static constexpr std::string_view kName = "KillSwitchEnableRequest";
  bool allow_lan = false;
  // An empty vector is the only way to say "none"; there is no separate absent state as with
  // `cli_mode`.
  std::vector<std::string> extra_api_domains;

  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "allow_lan", self.allow_lan);
    f(2, "extra_api_domains", self.extra_api_domains);
  }
  bool operator==(const KillSwitchEnableRequest&) const = default;
};

struct ShadowsocksStartRequest {
  static constexpr std::string_view kName = "ShadowsocksStartRequest";
  std::string config;
  std::string log_file;
  std::string binary;

  template <class Self, class F>
  static void fields(Self& self, F&& f) {
    f(1, "config", self.config);
    f(2, "log_file", self.log_file);
    f(3, "binary", self.binary);
  }
  bool operator==(const ShadowsocksStartRequest&) const = default;
};

}  // namespace halvane::proto
