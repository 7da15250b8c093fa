#pragma once
// The daemon's mode: the Windows service "HalvaneVpnDaemon", or an elevated process started from
// the program through PowerShell's Start-Process; the recorded choice; and the daemon's process
// identifier.

#include <asio.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/async/clock.hpp"
#include "commands/args.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr std::string_view kDaemonServiceName = "HalvaneVpnDaemon";
inline constexpr std::string_view kDaemonImageName = "halvanevpn-daemon.exe";

struct DaemonModeResult {
  bool success = false;
  std::string message;
};

// What a switch runs: the daemon's executable and the service control tool, and the clock that
// paces the wait for the service to stop.
struct DaemonModeTools {
  std::filesystem::path daemon;
  std::filesystem::path sc;
  async::Clock& clock;
};

// The text as a PowerShell single-quoted string: every character PowerShell reads as a single
// quote (' and U+2018-U+201B) is doubled, so no text can end the string early.
std::string powershell_single_quoted(std::string_view text);

// Switches the daemon to the elevated process (`no_service`) or the service, records the choice
// ("daemon_no_service", then the registry value "DaemonNoService"), and puts the previous mode
// back when the switch fails. Errors are those of a missing executable and of the settings store.
asio::awaitable<Result<DaemonModeResult>> switch_daemon_mode(webshell::AppHandle app, bool no_service,
                                                             DaemonModeTools tools);

// "noService": bool -> {"success", "message"}.
asio::awaitable<Result<Json>> set_daemon_mode(webshell::AppHandle app, Args args);
// -> bool: "daemon_no_service" when it is a bool, else false.
asio::awaitable<Result<Json>> get_daemon_mode(webshell::AppHandle app, Args args);
// -> {"pid": n}.
asio::awaitable<Result<Json>> daemon_pid(webshell::AppHandle app, Args args);

}  // namespace halvane::gui
