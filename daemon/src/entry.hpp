#pragma once
// The daemon's process entry: reads the command line and runs one of its five
// modes (help, version, crash-report test, Windows service, console).

namespace halvane::daemon {

// Returns the process exit code.
int daemon_main();

}  // namespace halvane::daemon
