#pragma once
// The OpenVPN options a caller's configuration may hold: the client options
// that neither run a program, load a library, open a management interface,
// nor make OpenVPN read or write a file that the configuration names. Options
// that take a file (certificates, keys, credentials) are allowed only as
// inline blocks, or bare where OpenVPN then asks for nothing from a file.
// Nor may a configuration put words of its own among OpenVPN's output lines
// that the daemon reads: "echo" and "static-challenge" (which prints its text
// as a prompt) are not allowed, and no word may hold a text by which the
// daemon reads that output ("Initialization Sequence Completed",
// "PUSH_REPLY", ...), which OpenVPN would print in its lines about a host, a
// device or its options; nor may an inline block whose text OpenVPN prints
// ("peer-fingerprint", "crl-verify", "http-proxy-user-pass").

#include "base/error.hpp"
#include "vpn/openvpn/config_lines.hpp"

namespace halvane::daemon {

// Refuses `option` with a message naming it unless the allow-list lets it
// through in the form given; a <connection> block's options are checked in
// turn.
Status check_allowed_option(const ConfigLine& option);

}  // namespace halvane::daemon
