/*
 * Hosts the daemon body under the Service Control Manager. run_service_dispatcher gives up its
 * thread to the dispatcher, which calls service_main on another thread; that registers the control
 * handler, reports Running, blocks on run_host_body and reports Stopped. The handler and the body
 * share only pending_stop_requests: the handler adds to it, and watch_service_stop, running inside
 * the body's runtime, takes from it and finishes, which ends the control server.
 */
#include "platform/service.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/utf16.hpp"
#include "platform/host_body.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::platform::windows";
constexpr std::string_view kEntryTarget = "halvane_daemon";
constexpr std::string_view kWinapiError = "IO error in winapi call";

// The process-wide stop channel between the control handler (on the
// dispatcher's thread) and the service body: a count of stop requests not yet
// taken. Messages carry no data, so a counter is the whole channel.
std::atomic<unsigned> pending_stop_requests{0};

// Takes one request without ever going below zero. A failed exchange reloads `pending`, so with
// one request and two takers, one gets true and the other sees 0 and returns false.
bool take_stop_request() {
  unsigned pending = pending_stop_requests.load();
  while (pending > 0) {
    if (pending_stop_requests.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

// Polls, so the handler's thread never has to touch the runtime; a stop is noticed after about 100
// ms at most. A request made before the first check is still in the counter and ends the wait at
// once.
asio::awaitable<void> watch_service_stop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!take_stop_request()) {
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The service-specific exit code of a run that ended with an error.
constexpr DWORD kFailedRunExitCode = 1;

// Controls are accepted only while running, so a Stopped report offers none. The zeroed exit codes
// mean success unless the caller sets them.
SERVICE_STATUS status_report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  return status;
}

void log_service_failure() { log::error(kTarget, "Service failed: {}", kWinapiError); }

}  // namespace

int run_service_dispatcher() {
  utf16::String name = utf16::from_utf8(kServiceName);
  // The table points into `name`, which must outlive the blocking call below; the null entry marks
  // the table's end.
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    log::error(kEntryTarget, "Failed to run as service: {}", kWinapiError);
    return 1;
  }
  return 0;
}

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
  std::vector<std::string> arguments;
  for (DWORD i = 0; i < argc; ++i) arguments.push_back(utf16::to_utf8(argv[i]));

  const utf16::String name = utf16::from_utf8(kServiceName);
  // Registration comes first because each status report needs the handle it returns.
  const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name.c_str(), service_control_handler, nullptr);
  if (handle == nullptr) return log_service_failure();
  SERVICE_STATUS running = status_report(SERVICE_RUNNING);
  if (!SetServiceStatus(handle, &running)) return log_service_failure();

  bool failed = false;
  try {
    async::Runtime runtime;
    // An error Status counts as false, so a failed control server sets `failed`. A start refused
    // by the single-instance check comes back as success here and ends as an orderly stop.
    failed = !runtime.block_on(
        run_host_body(HostKind::Service, StopWatcher(watch_service_stop), runtime, ReconnectConfig{}));
    runtime.shutdown();
  } catch (const std::system_error& e) {
    log::error(kTarget, "Service failed: {}", e.what());
  }

  SERVICE_STATUS stopped = status_report(SERVICE_STOPPED);
  if (failed) {
    // The Service Control Manager shows the run as failed, not as an orderly stop.
    stopped.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    // Windows reads this code only when dwWin32ExitCode is ERROR_SERVICE_SPECIFIC_ERROR, so the
    // two are set together.
    stopped.dwServiceSpecificExitCode = kFailedRunExitCode;
  }
  if (!SetServiceStatus(handle, &stopped)) log_service_failure();
}

DWORD WINAPI service_control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      log::info(kTarget, "Received service stop/shutdown request");
      // Only counts the request and returns, leaving the dispatcher's thread free while the body
      // shuts down on its own.
      pending_stop_requests.fetch_add(1);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

}  // namespace halvane::daemon
