#pragma once
// The Windows service host: the daemon as the service "HalvaneVpnDaemon"
// under the Service Control Manager.

#include <windows.h>

#include <string_view>

namespace halvane::daemon {

inline constexpr std::string_view kServiceName = "HalvaneVpnDaemon";

// Hands the main thread to the service dispatcher until the service has
// stopped. Returns the process exit code: 0 after a stop, 1 when the
// dispatcher cannot start (the program was not started as a service).
int run_service_dispatcher();

// The ServiceMain entry: registers the control handler, reports Running,
// runs the body on its own runtime, reports Stopped.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

// The control handler: stop and shutdown requests reach the body; interrogate
// is answered; everything else is not implemented.
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

}  // namespace halvane::daemon
