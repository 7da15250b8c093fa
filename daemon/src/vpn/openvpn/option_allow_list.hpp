#pragma once
// The OpenVPN options a caller's configuration may hold: the client options
// that neither run a program, load a library, open a management interface,
// nor make OpenVPN read or write a file that the configuration names. Options
// that take a file (certificates, keys, credentials) are allowed only as
// inline blocks, or bare where OpenVPN then asks for nothing from a file.

#include "base/error.hpp"
#include "vpn/openvpn/config_lines.hpp"

namespace halvane::daemon {

// Refuses `option` with a message naming it unless the allow-list lets it
// through in the form given; a <connection> block's options are checked in
// turn.
Status check_allowed_option(const ConfigLine& option);

}  // namespace halvane::daemon
