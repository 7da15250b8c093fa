/*
 * Maps the first argument to a mode by exact comparison and holds the fixed help and version
 * texts. Nothing here prints or starts anything; the caller acts on the returned mode.
 */
#include "command_line.hpp"

namespace halvane::daemon {

Mode select_mode(std::span<const std::string> args) {
  if (args.empty()) return Mode::Console;
  const std::string& word = args.front();
  if (word == "help" || word == "--help" || word == "-h") return Mode::Help;
  if (word == "version" || word == "--version" || word == "-V") return Mode::Version;
  if (word == "--service") return Mode::Service;
  if (word == "sentry-test") return Mode::CrashReportTest;
  // An unknown word is no error: "start" or "HELP" runs the daemon in the console just as no
  // argument does.
  return Mode::Console;
}

std::string_view usage_text() {
  return "vpn-daemon v2.0.15\n"
         "Cross-platform VPN management daemon\n"
         "\n"
         "USAGE:\n"
         "    vpn-daemon [COMMAND]\n"
         "\n"
         "COMMANDS:\n"
         "    (default)   Run the daemon\n"
         "    help        Show this help message\n"
         "    version     Show version information\n"
         "\n"
         "Service lifecycle is managed by the platform (launchd / systemd / Windows SCM).\n";
}

std::string_view version_line() { return "vpn-daemon v2.0.15\n"; }

}  // namespace halvane::daemon
