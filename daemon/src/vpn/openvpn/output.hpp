#pragma once
// OpenVPN's output turned into events and status changes, and the end of the
// child noticed.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/task.hpp"
#include "process/process_manager.hpp"
#include "vpn/openvpn/manager.hpp"

namespace halvane::daemon {

// What one line of OpenVPN's standard output reports; the first rule whose
// text the lower-cased line contains decides. A line about OpenVPN's options
// ("Options error: ...") quotes the configuration and is always `Other`.
// Lines about a packet OpenVPN dropped and went on ("TLS Error: unknown
// opcode received from ...", "Authenticate/Decrypt packet error: ...") are
// `Other` too: the tunnel follows OpenVPN's own restarts and exit.
enum class StdoutRule {
  Replay,                 // "may be a replay": dropped
  InitializedWithErrors,  // "initialization sequence completed" and "with errors"
  Initialized,            // "initialization sequence completed"
  Exiting,                // "process exiting"
  AuthFailed,             // "auth_failed"
  HandshakeFailed,        // "tls handshake failed" or "tls key negotiation failed"
  ConnectionReset,        // "connection reset, restarting"
  Restarting,             // "process restarting" (OpenVPN's signal line)
  Other,
};
StdoutRule classify_stdout_line(std::string_view line);

// Whether `text`, printed inside a line of OpenVPN's output, would be read as
// one of the lines above or as pushed options: any of their texts in any case.
bool holds_output_marker(std::string_view text);

// The tunnel addresses of a "PUSH_REPLY" control message ("ifconfig" and
// "ifconfig-ipv6" options); nullopt for any other line.
std::optional<TunnelAddresses> pushed_tunnel_addresses(std::string_view line);

// Acts on one line of standard output or standard error: status change first,
// then the events (and a light status-file refresh where the rule says so).
// A failed TLS handshake ends a start, but while connected it is a failed
// renegotiation that OpenVPN outlives on its current key (it restarts when
// none is left); it and a restart report an error only when none is reported
// yet, so that one loss gives one error.
void handle_stdout_line(OpenVpnManager& manager, const std::string& line);
void handle_stderr_line(OpenVpnManager& manager, const std::string& line);

// Acts on the exit of `child` while it is still the engine's child: the slots
// are reset, an exit code of 0 leaves a connecting or connected tunnel for
// Disconnected (broadcast Exiting), any other code gives Error "OpenVPN exited
// with code N" (broadcast Error), and "status.json" is refreshed.
void handle_openvpn_exit(OpenVpnManager& manager, const std::shared_ptr<Child>& child, int exit_code);

// The reader tasks: one line at a time until the stream ends.
asio::awaitable<void> read_openvpn_stdout(std::shared_ptr<OpenVpnManager> manager,
                                          std::unique_ptr<LineReader> out);
asio::awaitable<void> read_openvpn_stderr(std::shared_ptr<OpenVpnManager> manager,
                                          std::unique_ptr<LineReader> err);

// Waits until the stdout reader has ended and the child has exited, then
// handles the exit.
asio::awaitable<void> watch_openvpn_exit(std::shared_ptr<OpenVpnManager> manager,
                                         std::shared_ptr<Child> child, async::TaskHandle stdout_reader);

}  // namespace halvane::daemon
