#pragma once
// The OpenVPN commands: a start from the page's configuration text and credentials (written to
// "config.ovpn" and an owner-only credentials file in the application configuration folder), a
// start from the daemon's saved configuration, the stop, and the status query.

#include <asio.hpp>
#include <optional>
#include <string>

#include "commands/args.hpp"
#include "grpc/client/daemon_calls.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

struct OpenVpnConfig {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> ovpn_string;
};

template <>
Result<OpenVpnConfig> decode_arg<OpenVpnConfig>(const Json& value);

inline constexpr std::string_view kOpenVpnConfigFile = "config.ovpn";
inline constexpr std::string_view kOpenVpnCredentialsFile = "credentials.txt";

// Writes "config.ovpn" and the credentials file (user name, line feed, password; "x" for each
// absent value) into `folder`, creating it; both owner-only, each through a temporary file.
Status write_openvpn_files(const std::filesystem::path& folder, const OpenVpnConfig& config);

// "config": OpenVpnConfig -> VpnResult.
asio::awaitable<Result<Json>> openvpn_start(webshell::AppHandle app, Args args);
// "resourcePath": text -> VpnResult.
asio::awaitable<Result<Json>> openvpn_start_from_file(webshell::AppHandle app, Args args);
// -> VpnResult.
asio::awaitable<Result<Json>> openvpn_stop(webshell::AppHandle app, Args args);
// -> VpnStatusResult.
asio::awaitable<Result<Json>> openvpn_status(webshell::AppHandle app, Args args);

asio::awaitable<Result<VpnStatusResult>> query_openvpn_status(webshell::AppHandle app);

}  // namespace halvane::gui
