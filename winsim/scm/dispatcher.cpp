// The service process's side of the Service Control Manager stand-in:
// StartServiceCtrlDispatcherW, RegisterServiceCtrlHandlerExW, SetServiceStatus.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scm/control_channel.hpp"
#include "scm/records.hpp"
#include "windows.h"
#include "winsim/faults.hpp"
#include "winsim/text.hpp"

namespace {

using winsim::Json;
using winsim::Outcome;

// The one service this process runs, while its dispatcher runs.
struct Dispatcher {
  // Guards the fields below, which the dispatcher's thread and the service's own threads both use.
  // It is not recursive, so it must be free before calling update_own_record or the service's
  // handler.
  std::mutex mutex;
  bool running = false;
  std::string service_name;
  // Null until the service registers one. Until then controls are answered with
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL and SetServiceStatus refuses the handle.
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
};

Dispatcher& dispatcher() {
  static Dispatcher instance;
  return instance;
}

// The address of this tag is the only valid SERVICE_STATUS_HANDLE.
char service_handle_tag;
SERVICE_STATUS_HANDLE service_handle() {
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(&service_handle_tag);
}

// Fails the calling API function with `code`.
template <class T>
T fail_with(DWORD code, T result) {
  SetLastError(code);
  return result;
}

// Returns true after setting the injected error code; the caller then returns its own failure
// value. The API functions here ask this before they look at their arguments.
bool fault(const char* function) {
  if (const auto code = winsim::injected_fault(function)) {
    SetLastError(*code);
    return true;
  }
  return false;
}

// What the SCM recorded for this process's start, when `sc start` started it.
struct StartRecord {
  std::string service_name;
  // Names the control socket of this one start, so the dispatcher listens where the control sender
  // connects.
  std::string nonce;
  // Without the service name, which the dispatcher puts in front.
  std::vector<std::string> arguments;
};

// Empty unless both environment variables are set and the service's record confirms them.
std::optional<StartRecord> started_by_scm() {
  const char* name = std::getenv(winsim::scm::kServiceNameVariable);
  const char* nonce = std::getenv(winsim::scm::kServiceNonceVariable);
  if (name == nullptr || nonce == nullptr) return std::nullopt;
  auto doc = winsim::read_state(winsim::scm::kServicesFile);
  if (!doc) return std::nullopt;
  const auto record = winsim::scm::find_service(*doc, name);
  if (record == doc->end() || !record->contains("runtime")) return std::nullopt;
  const Json& runtime = record->at("runtime");
  // A process started by the service may inherit both variables, but its pid differs from the
  // recorded one. The nonce likewise rules out a record that belongs to another start.
  if (runtime.value("pid", 0) != getpid() || runtime.value("nonce", std::string()) != nonce)
    return std::nullopt;
  return StartRecord{record.key(), nonce, runtime.value("start_arguments", std::vector<std::string>())};
}

const SERVICE_TABLE_ENTRYW* entry_for(const SERVICE_TABLE_ENTRYW* table, std::string_view service_name) {
  size_t count = 0;
  for (const SERVICE_TABLE_ENTRYW* entry = table; entry->lpServiceName != nullptr; ++entry, ++count) {
    if (winsim::iequals(winsim::to_utf8(entry->lpServiceName), service_name)) return entry;
  }
  // A table with a single entry is used whatever its name: a lone "Foo" also serves a service
  // recorded as "Bar". With two or more entries a name has to match, otherwise the result is null.
  return count == 1 ? table : nullptr;
}

// Changes this process's service record, when it is still this process's.
Outcome<void> update_own_record(const std::function<void(Json& doc, Json::iterator record)>& change) {
  // The name is copied under the lock and the lock released before the state file is updated, so
  // file work does not hold up other threads.
  const std::string name = [] {
    std::lock_guard lock(dispatcher().mutex);
    return dispatcher().service_name;
  }();
  return winsim::update_state(winsim::scm::kServicesFile, [&](Json& doc) -> Outcome<void> {
    const auto record = winsim::scm::find_service(doc, name);
    // A service that reported SERVICE_STOPPED has pid 0 in its record, so later changes from this
    // process end here too.
    if (record == doc.end() || record->at("runtime").value("pid", 0) != getpid()) {
      return winsim::failure(ERROR_INVALID_HANDLE, "the service record is not this process's");
    }
    change(doc, record);
    return {};
  });
}

DWORD handle_control(DWORD control) {
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  {
    // Handler and context are copied as a pair and called without the lock, because a handler
    // commonly calls SetServiceStatus, which takes the same mutex and would deadlock.
    std::lock_guard lock(dispatcher().mutex);
    handler = dispatcher().handler;
    context = dispatcher().context;
  }
  if (handler == nullptr) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  return handler(control, 0, nullptr, context);
}

// Serves control requests until the service's main function returns.
void serve_until_done(int listen_fd, int done_fd) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
    // No timeout: the loop sleeps until a client connects or the service's main function is done.
    // An interrupted poll simply starts again.
    if (poll(fds, 2, -1) < 0) continue;
    // Requests are served one at a time on this thread. A connection that is ready together with
    // the end signal is still served before the loop returns.
    if ((fds[0].revents & POLLIN) != 0) winsim::scm::serve_control(listen_fd, handle_control);
    if ((fds[1].revents & POLLIN) != 0) return;
  }
}

}  // namespace

extern "C" {

// Runs the service's main function on a new thread and serves controls on the calling one, so it
// returns only after that function has returned.
BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
  if (fault("StartServiceCtrlDispatcherW")) return FALSE;
  if (lpServiceStartTable == nullptr || lpServiceStartTable->lpServiceName == nullptr ||
      lpServiceStartTable->lpServiceProc == nullptr) {
    return fail_with(ERROR_INVALID_PARAMETER, FALSE);
  }
  const auto start = started_by_scm();
  if (!start) return fail_with(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
  const SERVICE_TABLE_ENTRYW* entry = entry_for(lpServiceStartTable, start->service_name);
  if (entry == nullptr) return fail_with(ERROR_SERVICE_NOT_IN_EXE, FALSE);
  {
    std::lock_guard lock(dispatcher().mutex);
    // Check and set happen under one lock, so of two threads calling at once only one becomes the
    // dispatcher.
    if (dispatcher().running) return fail_with(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
    dispatcher().running = true;
    dispatcher().service_name = start->service_name;
  }
  // Undoes the claim made above. Each return after this point has to call it, or later calls would
  // fail with ERROR_SERVICE_ALREADY_RUNNING.
  const auto stop_running = [] {
    std::lock_guard lock(dispatcher().mutex);
    dispatcher().running = false;
    dispatcher().service_name.clear();
    dispatcher().handler = nullptr;
    dispatcher().context = nullptr;
  };

  // The socket is open before the service's main function starts, so a control sent as soon as the
  // service reports a status can already connect.
  const int listen_fd = winsim::scm::listen_for_controls(start->nonce);
  const int done_fd = eventfd(0, EFD_CLOEXEC);
  if (listen_fd < 0 || done_fd < 0) {
    // One of the two may have been opened although the other failed.
    for (int fd : {listen_fd, done_fd}) {
      if (fd >= 0) close(fd);
    }
    stop_running();
    return fail_with(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
  }

  // The service name comes first, as ServiceMain expects. Start arguments "a" and "b" give a count
  // of 3 and four pointers, the last one null.
  std::vector<std::u16string> arguments{winsim::to_utf16(start->service_name)};
  for (const auto& argument : start->arguments) arguments.push_back(winsim::to_utf16(argument));
  std::vector<LPWSTR> argv;
  // These pointers lead into the strings of `arguments`, so that vector must not change from here
  // on and must outlive the thread; the join below sees to that.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::thread service_main([&] {
    entry->lpServiceProc(static_cast<DWORD>(arguments.size()), argv.data());
    // An eventfd takes its value as eight bytes; any value above 0 makes it readable and wakes
    // serve_until_done.
    const std::uint64_t one = 1;
    (void)!write(done_fd, &one, sizeof one);
  });
  serve_until_done(listen_fd, done_fd);
  // The thread uses done_fd, the arguments and the caller's table by reference, so it must have
  // ended before they are closed or go away.
  service_main.join();
  close(listen_fd);
  close(done_fd);
  stop_running();
  return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName,
                                                           LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                           LPVOID lpContext) {
  if (fault("RegisterServiceCtrlHandlerExW")) return nullptr;
  if (lpServiceName == nullptr) return fail_with<SERVICE_STATUS_HANDLE>(ERROR_INVALID_NAME, nullptr);
  if (lpHandlerProc == nullptr) return fail_with<SERVICE_STATUS_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  {
    std::lock_guard lock(dispatcher().mutex);
    // Works only while the dispatcher runs, and only for the service it was started for; the name
    // is compared without regard to case.
    if (!dispatcher().running ||
        !winsim::iequals(winsim::to_utf8(lpServiceName), dispatcher().service_name)) {
      return fail_with<SERVICE_STATUS_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
    }
    dispatcher().handler = lpHandlerProc;
    dispatcher().context = lpContext;
  }
  // Called after the block above has released the mutex, since update_own_record locks it again.
  auto recorded = update_own_record(
      [](Json&, Json::iterator record) { (*record)["runtime"]["handler_registered"] = true; });
  if (!recorded) return fail_with<SERVICE_STATUS_HANDLE>(recorded.error().code, nullptr);
  return service_handle();
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  if (fault("SetServiceStatus")) return FALSE;
  {
    std::lock_guard lock(dispatcher().mutex);
    // The handle has the same value for the whole process, so the handler tells whether it is
    // valid now: it is null before registration and again after the dispatcher ends.
    if (hServiceStatus != service_handle() || dispatcher().handler == nullptr) {
      return fail_with(ERROR_INVALID_HANDLE, FALSE);
    }
  }
  if (lpServiceStatus == nullptr) return fail_with(ERROR_INVALID_PARAMETER, FALSE);
  // The states are numbered from SERVICE_STOPPED (1) to SERVICE_PAUSED (7) without gaps, so a
  // range check covers them.
  if (lpServiceStatus->dwCurrentState < SERVICE_STOPPED || lpServiceStatus->dwCurrentState > SERVICE_PAUSED) {
    return fail_with(ERROR_INVALID_DATA, FALSE);
  }
  const SERVICE_STATUS status = *lpServiceStatus;
  auto recorded = update_own_record([&](Json& doc, Json::iterator record) {
    Json& runtime = (*record)["runtime"];
    runtime["status"] = winsim::scm::status_to_json(status);
    // "status" holds just the latest report, while this list keeps them in order, including states
    // that were soon replaced.
    runtime["status_reports"].push_back(runtime["status"]);
    if (status.dwCurrentState == SERVICE_STOPPED) {
      // Gives up the record: with pid 0 it no longer counts as this process's, so a further report
      // fails with ERROR_INVALID_HANDLE.
      runtime["pid"] = 0;
      // A deletion requested while the service ran is carried out now. It has to come last,
      // because erasing invalidates both `record` and `runtime`.
      if (record->value("marked_for_delete", false)) doc.erase(record);
    }
  });
  if (!recorded) return fail_with(recorded.error().code, FALSE);
  return TRUE;
}

}  // extern "C"
