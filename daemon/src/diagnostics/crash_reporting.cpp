/*
 * Sets up crash reporting for the process: reads the settings, creates and binds the client, then
 * hooks panics and failed tasks. Settings come first, so a bad DSN fails before anything
 * process-wide changes. The returned guard undoes the binding and closes the client, but leaves
 * the panic hooks installed.
 */
#include "daemon/src/diagnostics/crash_reporting.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "base/async/task.hpp"
#include "daemon/src/diagnostics/panic_capture.hpp"

namespace halvane::diagnostics {
namespace {

// A task that died of an escaped exception is reported, then handed on to the
// reporter that was there before (which writes it to standard error).
void capture_task_panics() {
  // The setter returns the reporter it replaces, so an empty one goes in first to obtain the old
  // one for the lambda.
  async::PanicReporter previous = async::set_panic_reporter({});
  async::set_panic_reporter(
      [previous = std::move(previous)](std::string_view task, std::string_view message) {
        report_panic(task, message);
        previous(task, message);
      });
}

}  // namespace

Event strip_server_name(Event event) {
  event.server_name.clear();
  return event;
}

Result<ClientSettings> crash_settings_from_environment() {
  const char* configured = std::getenv(kDsnVariable);
  const std::string_view text = configured != nullptr && *configured != '\0' ? configured : kBuiltinDsn;
  auto dsn = parse_dsn(text);
  if (!dsn) return fail(fmt::format("invalid {}", kDsnVariable), dsn.error());

  const char* ssl_verify = std::getenv("SSL_VERIFY");
  ClientSettings settings;
  settings.dsn = std::move(*dsn);
  settings.release = kRelease;
  settings.environment = kEnvironment;
  settings.sample_rate = 1.0;
  settings.max_breadcrumbs = 100;
  settings.before_send = strip_server_name;
  settings.proxy = proxy_from_environment();
  // Only the exact text "false" turns the check off; "FALSE" and "0" leave it on.
  settings.verify_certificates = ssl_verify == nullptr || std::string_view(ssl_verify) != "false";
  return settings;
}

CrashReportingGuard::~CrashReportingGuard() {
  // A moved-from guard holds no client.
  if (!client_) return;
  // A client bound since then stays bound. Unbinding precedes close, so new records no longer find
  // this client.
  if (bound_client() == client_) bind_client(nullptr);
  client_->close();
}

Result<CrashReportingGuard> init_crash_reporting() {
  auto settings = crash_settings_from_environment();
  if (!settings) return fail("cannot set up crash reporting", settings.error());
  auto client = std::make_shared<Client>(std::move(*settings));
  bind_client(client);
  install_panic_capture();
  capture_task_panics();
  return CrashReportingGuard(std::move(client));
}

}  // namespace halvane::diagnostics
