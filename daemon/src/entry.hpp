#pragma once
// The daemon's process entry: reads the command line and runs one of its five
// modes (help, version, crash-report test, Windows service, console).

#include "network/reconnect/reconnect_types.hpp"

namespace halvane::daemon {

// Returns the process exit code. `reconnect_policy` is what both reconnect
// managers of a console run follow; the shipped program passes the defaults,
// and so does every run under the Service Control Manager.
int daemon_main(const ReconnectConfig& reconnect_policy);

}  // namespace halvane::daemon
