#include "entry.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <stdexcept>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/terminal.hpp"
#include "base/log.hpp"
#include "base/utf16.hpp"
#include "command_line.hpp"
#include "diagnostics/crash_reporting.hpp"
#include "diagnostics/logging.hpp"
#include "platform/console_interrupts.hpp"
#include "platform/host_body.hpp"
#include "platform/service.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon";

// The arguments after the program name, split from the process command line
// by the Windows rules.
std::vector<std::string> command_line_arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < count; ++i) args.push_back(utf16::to_utf8(argv[i]));
  LocalFree(argv);
  return args;
}

int run_console(const ReconnectConfig& reconnect_policy) {
  log::info(kTarget, "vpn-daemon v2.0.15 starting...");
  std::optional<async::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "fatal: cannot create the asynchronous runtime: %s\n", e.what());
    return 101;
  }
  const Status result =
      runtime->block_on(run_host_body(HostKind::Console, std::nullopt, *runtime, reconnect_policy));
  if (!result) {
    log::error(kTarget, "Daemon error: {}", result.error().description());
  } else {
    log::info(kTarget, "Daemon stopped gracefully");
  }
  runtime->shutdown();
  return result ? 0 : 1;
}

}  // namespace

int daemon_main(const ReconnectConfig& reconnect_policy) {
  // A write to an output nobody reads any more (a "tee" ended by Ctrl+C before
  // the daemon) fails and the line is dropped, as on Windows; it must not end
  // the daemon before it has stopped in order.
  ignore_broken_pipe();
  const std::vector<std::string> args = command_line_arguments();
  const Mode mode = select_mode(args);
  if (mode == Mode::Help) {
    terminal::write_stdout(usage_text());
    return 0;
  }
  if (mode == Mode::Version) {
    terminal::write_stdout(version_line());
    return 0;
  }

  auto crash_reporting = diagnostics::init_crash_reporting();
  if (!crash_reporting) {
    std::fprintf(stderr, "fatal: %s\n", crash_reporting.error().to_string().c_str());
    return 101;
  }
  diagnostics::init_logging();

  switch (mode) {
    case Mode::CrashReportTest:
      log::warn(kTarget, "Sentry test: triggering a test panic...");
      throw std::runtime_error("sentry test panic — if you see this in Sentry, it works!");
    case Mode::Service:
      return run_service_dispatcher();
    default:
      return run_console(reconnect_policy);
  }
}

}  // namespace halvane::daemon
