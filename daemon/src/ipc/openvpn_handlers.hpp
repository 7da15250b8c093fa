#pragma once
// The OpenVPN methods: start from a request or from the encrypted
// configuration saved by an earlier start, stop, and status. The start
// streams carry the start's own steps, then the tunnel's events, and (through
// their companion tasks) a given-up reconnect and the command-line phase.

#include <asio/awaitable.hpp>

#include "ipc/responses.hpp"
#include "ipc/vpn_service.hpp"
#include "proto/messages.hpp"

namespace halvane::daemon {

// Capacity of a start stream.
inline constexpr std::size_t kOpenVpnStartStreamCapacity = 16;

// Checks the request's limits and its `resource_path` (one of the daemon's
// own folders), saves the configuration as "openvpn.enc" there, sets up the
// command-line phase, and streams "openvpn-status", "openvpn-started" and
// then the tunnel's events; "openvpn-error" for a refusal or a failed start.
// The configuration and credentials files are read with the rights of the
// caller at `peer` (the service's `read_caller_files`), and only their bytes
// reach the engine: a file that caller could not read is refused. A stop made
// before the start has brought the tunnel up ends it with "openvpn-error"
// "OpenVPN start cancelled by a stop" before its next change to the machine.
asio::awaitable<ResponseStream> openvpn_start(const ServiceContext& service, CallPeer peer,
                                              proto::OpenVpnStartRequest request);

// Loads "openvpn.enc" from the request's `resource_path` and starts from it,
// streaming as `openvpn_start` does, without the command-line phase. The files
// it names are read with the rights of the caller at `peer`.
asio::awaitable<ResponseStream> openvpn_start_from_file(const ServiceContext& service, CallPeer peer,
                                                        proto::OpenVpnStartFromFileRequest request);

// Ends the command-line phase, cancels every start still on its way and tells
// the reconnect manager that the user disconnected; then, once those starts
// have let the engine go, stops it, takes the server out of an enabled kill
// switch, and answers "openvpn-stop".
asio::awaitable<ResponseStream> openvpn_stop(const ServiceContext& service);

// "openvpn-status" with the configured server addresses, whether any OpenVPN
// process runs, and the engine's status, first brought in line with whether
// the engine has a child.
ResponseStream openvpn_status(const ServiceContext& service);

}  // namespace halvane::daemon
