#pragma once
// WireGuard adapters over WireGuard-NT's "wireguard.dll": opened or created by
// name, configured (keys, peers, routes, addresses, MTU, state), read back and
// closed. Every operation blocks; run it on the blocking pool.
//
// "wireguard.dll" is loaded once per process, on first use, from the
// executable's folder. When it cannot be loaded, or the secure random source
// fails, operations throw LibraryUnusable; a failed load is never retried.

#include <string>

#include "daemon/wireguard_api/config.hpp"
#include "daemon/wireguard_api/error.hpp"
#include "daemon/wireguard_api/handle.hpp"

namespace halvane::wireguard_api {

// Opens the adapter of that name, else creates one (random GUID, the name as
// tunnel type). Registers the driver's log callback before the first open.
InterfaceResult<WGApi> open_or_create_interface(const std::string& name);

// Sets keys and peers, adds a route (metric 5, on-link) per allowed IP and the
// addresses, turns the automatic metric off with metric 0 and MTU 1420 on the
// family of the last address, sets `mtu` on IPv4 and IPv6 when given, and
// brings the adapter up.
InterfaceResult<void> configure_interface_nt(WGApi& api, const InterfaceConfiguration& config);

// The driver's view of the interface; without an adapter one is opened by name
// for the read and closed again.
InterfaceResult<Host> read_interface_host(WGApi& api);

// Closes the adapter (opening one by name first when none is held, so that an
// adapter this process created goes down). Never fails on this platform.
InterfaceResult<void> close_interface(WGApi& api);

}  // namespace halvane::wireguard_api
