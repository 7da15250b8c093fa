#pragma once
// The daemon's crash-report set-up: its client settings, the process-wide
// client, panic capture, and the guard that closes the client at the end.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "daemon/src/diagnostics/crash_client.hpp"

namespace halvane::diagnostics {

// The crash-report service's address, unless HALVANE_CRASH_DSN names another.
inline constexpr std::string_view kBuiltinDsn =
    "https://7c3e9a15d2f84b06a1e5c9d3b8f2047e@sentry.halvane.net/2";
inline constexpr const char* kDsnVariable = "HALVANE_CRASH_DSN";
inline constexpr std::string_view kRelease = "2.0.15";
inline constexpr std::string_view kEnvironment = "production";

// The before-send hook: reports never carry the machine's name.
Event strip_server_name(Event event);

// Release, environment, sampling every event, 100 breadcrumbs and
// strip_server_name; the DSN from HALVANE_CRASH_DSN when set and not empty,
// else the built-in one; the proxy from the environment; SSL_VERIFY=false
// turns the certificate check off. Fails when HALVANE_CRASH_DSN does not parse.
Result<ClientSettings> crash_settings_from_environment();

// Keeps the process-wide client; its destruction unbinds, flushes and closes it (2 s at most).
class CrashReportingGuard {
 public:
  explicit CrashReportingGuard(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  ~CrashReportingGuard();
  CrashReportingGuard(CrashReportingGuard&& other) noexcept = default;
  CrashReportingGuard& operator=(CrashReportingGuard&&) = delete;
  CrashReportingGuard(const CrashReportingGuard&) = delete;
  CrashReportingGuard& operator=(const CrashReportingGuard&) = delete;

  Client& client() const { return *client_; }

 private:
  std::shared_ptr<Client> client_;
};

// Builds the client from crash_settings_from_environment, binds it
// process-wide, installs the panic capture and reports tasks that die of an
// escaped exception (async::set_panic_reporter).
Result<CrashReportingGuard> init_crash_reporting();

}  // namespace halvane::diagnostics
