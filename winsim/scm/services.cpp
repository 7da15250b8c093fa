/*
 * Keeps the records of simulated Windows services in one JSON state file and carries each service
 * through creation, configuration, starting, control and deletion. Changes are made inside
 * update_state callbacks, while the query functions read a copy of the document and work on that.
 * A start runs in a fixed order: check the record, prepare the process, record it, release it,
 * then watch the state file until the service has reported or its process has ended. A control is
 * checked against the recorded state first and only then sent to the process, addressed by the
 * nonce stored for that run. Failures come back as Windows error codes inside an Outcome.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "fmt/format.h"
#include "scm/control_channel.hpp"
#include "scm/records.hpp"
#include "winerror.h"
#include "winsim/command_line.hpp"
#include "winsim/launch.hpp"
#include "winsim/processes.hpp"
#include "winsim/scm.hpp"
#include "winsim/state.hpp"
#include "winsim/text.hpp"

namespace winsim::scm {
namespace {

// The wait hint, in milliseconds, in the start-pending status that record_start writes before the
// service has reported anything itself.
constexpr std::uint32_t kInitialWaitHint = 2000;

// Start types are stored as text. A number without a case here is stored as "demand" and not
// rejected. plan_start compares with the literal "disabled", so that spelling has to stay the same
// in both places.
std::string start_type_name(std::uint32_t start_type) {
  switch (start_type) {
    case SERVICE_BOOT_START:
      return "boot";
    case SERVICE_SYSTEM_START:
      return "system";
    case SERVICE_AUTO_START:
      return "auto";
    case SERVICE_DISABLED:
      return "disabled";
    default:
      return "demand";
  }
}

// The inverse of start_type_name; the two must change together, because a name unknown here
// silently reads back as demand start.
std::uint32_t start_type_value(const std::string& name) {
  if (name == "boot") return SERVICE_BOOT_START;
  if (name == "system") return SERVICE_SYSTEM_START;
  if (name == "auto") return SERVICE_AUTO_START;
  if (name == "disabled") return SERVICE_DISABLED;
  return SERVICE_DEMAND_START;
}

std::unexpected<Failure> no_such_service(std::string_view name) {
  return failure(ERROR_SERVICE_DOES_NOT_EXIST, "no service " + std::string(name));
}

// Throws a Json exception when the runtime or its status is absent, which query_service_status
// turns into an error. The pid comes from the runtime and not from the stored status, and a
// stopped service shows pid 0 even if its record still holds one.
SERVICE_STATUS_PROCESS status_of(const Json& record) {
  const SERVICE_STATUS s = status_from_json(record.at("runtime").at("status"));
  const DWORD pid = s.dwCurrentState == SERVICE_STOPPED ? 0 : record.at("runtime").value("pid", 0u);
  return {s.dwServiceType,
          s.dwCurrentState,
          s.dwControlsAccepted,
          s.dwWin32ExitCode,
          s.dwServiceSpecificExitCode,
          s.dwCheckPoint,
          s.dwWaitHint,
          pid,
          0};
}

// Four 32-bit draws, each padded to eight hex digits, give 32 characters. Without the padding a
// small draw would shorten the nonce.
std::string new_nonce() {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) nonce += fmt::format("{:08x}", random());
  return nonce;
}

// The file that the program of a binPath names: Windows paths map into the
// state folder, "x.exe" may be the Linux program "x", bare names go by PATH.
std::filesystem::path resolve_program(const std::string& program) {
  std::filesystem::path path = map_windows_path(program);
  const auto with_fallback = [](std::filesystem::path p) {
    // The extension is dropped only when the name as given does not exist, so a real "x.exe" wins
    // over "x". The shortened path is returned without a check that it exists.
    if (!std::filesystem::exists(p) && iequals(p.extension().string(), ".exe")) p.replace_extension();
    return p;
  };
  // A path with a slash in it already says where the program is, so PATH is not searched for it.
  if (path.string().find('/') != std::string::npos) return with_fallback(path);
  const char* search = std::getenv("PATH");
  std::string_view dirs = search != nullptr ? search : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    // When no colon is left, substr takes the whole rest. With PATH "/usr/bin:/bin" and the name
    // "x.exe", this tries /usr/bin/x.exe, then /usr/bin/x, then the same two in /bin.
    const auto candidate = with_fallback(std::filesystem::path(dirs.substr(0, colon)) / path);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  // Nothing executable was found; the bare name goes back unchanged, so the launch is what fails.
  return path;
}

// Wakes up when a state file is replaced or the watched process ends.
class StartWatch {
 public:
  // Either descriptor may be -1 if the kernel refuses it; wait() then leans on its short timeout.
  // The inotify descriptor has to be non-blocking, or the draining loop in wait() would hang once
  // the queue is empty.
  explicit StartWatch(int pid)
      : inotify_fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        pid_fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {
    // The folder is watched and not the file, since a rename puts a new file in place and a watch
    // on the old one would miss it. The two events cover a file renamed into place and one written
    // directly.
    if (inotify_fd_ >= 0) inotify_add_watch(inotify_fd_, state_dir().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~StartWatch() {
    if (inotify_fd_ >= 0) close(inotify_fd_);
    if (pid_fd_ >= 0) close(pid_fd_);
  }
  // A copy would close the same two descriptors a second time.
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

  // Waits for either event, and looks again after a short while in any case.
  void wait(std::chrono::milliseconds at_most) {
    // poll skips entries with a negative descriptor, so a watch that could not be opened needs no
    // special case.
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {pid_fd_, POLLIN, 0}};
    // Capped at 100 ms: with 30 seconds left the call still returns after a tenth of a second, so
    // a lost event delays the caller only briefly.
    poll(fds, 2, static_cast<int>(std::min<std::int64_t>(at_most.count(), 100)));
    char events[4096];
    // Empties the queue, as leftover events would make the next poll return at once. Their content
    // is not needed because the caller reads the state again.
    while (inotify_fd_ >= 0 && read(inotify_fd_, events, sizeof events) > 0) {
    }
  }

 private:
  int inotify_fd_;
  int pid_fd_;
};

enum class StartProgress { waiting, started, ended };

// Judges one run, identified by its pid, from a fresh read of the state file. An unreadable file
// counts as waiting, which leaves the deadline in start_service to end the wait.
StartProgress start_progress(std::string_view name, int pid) {
  auto doc = read_state(kServicesFile);
  if (!doc) return StartProgress::waiting;
  const auto record = find_service(*doc, name);
  if (record == doc->end()) return StartProgress::ended;
  const Json& runtime = record->at("runtime");
  // Both signs are needed: a registered control handler and at least one status report. This comes
  // before the process checks, so a service that reported and then quickly exited still counts as
  // started while the record shows it.
  if (runtime.value("handler_registered", false) && !runtime.value("status_reports", Json::array()).empty()) {
    return StartProgress::started;
  }
  // Another pid means that the record no longer describes the run being waited for.
  if (runtime.value("pid", 0) != pid) return StartProgress::ended;
  // The recorded start time goes along because the system can give a finished process's pid to a
  // new one.
  if (!process_alive(pid, runtime.value("process_start_time", std::uint64_t{0}))) return StartProgress::ended;
  return StartProgress::waiting;
}

// Everything a start needs from the record, taken under the lock.
struct StartPlan {
  // The key under which the record is stored, which the later steps use instead of the name the
  // caller passed.
  std::string name;
  std::string binary_path;
  std::uint32_t service_type = SERVICE_WIN32_OWN_PROCESS;
};

// Copies what the launch needs, so that no reference into the document outlives the update. The
// checks run from the most basic to the most specific, and the first that fails decides the error.
Outcome<StartPlan> plan_start(std::string_view name) {
  StartPlan plan;
  auto checked = update_state(kServicesFile, [&](Json& doc) -> Outcome<void> {
    auto record = find_service(doc, name);
    // A false result from settle is handled like a missing record, here and in the other functions
    // that call it.
    if (record == doc.end() || !settle(doc, record)) return no_such_service(name);
    if (record->value("marked_for_delete", false)) return failure(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (record->at("start_type").get<std::string>() == "disabled") return failure(ERROR_SERVICE_DISABLED);
    // Pending and paused states also end here, since only a stopped service can be started.
    if (current_state(*record) != SERVICE_STOPPED) return failure(ERROR_SERVICE_ALREADY_RUNNING);
    plan = {record.key(), record->at("binary_path").get<std::string>(),
            record->at("service_type").get<std::uint32_t>()};
    return {};
  });
  if (!checked) return std::unexpected(checked.error());
  return plan;
}

// Records the launched process as the service's new run.
Outcome<void> record_start(const StartPlan& plan, const DetachedLaunch& launch, const std::string& nonce,
                           const std::vector<std::string>& arguments) {
  // Replaces the whole runtime, so nothing of an earlier run remains. start_progress depends on
  // this: an old handler flag and old reports would make the new run look started at once.
  return update_state(kServicesFile, [&](Json& doc) -> Outcome<void> {
    auto record = find_service(doc, plan.name);
    // This is a separate update from the one in plan_start, and the service may have been deleted
    // in between.
    if (record == doc.end()) return no_such_service(plan.name);
    (*record)["runtime"] = {{"status", status_to_json({plan.service_type, SERVICE_START_PENDING, 0, NO_ERROR,
                                                       0, 0, kInitialWaitHint})},
                            {"pid", launch.pid()},
                            {"process_start_time", launch.start_time()},
                            {"nonce", nonce},
                            {"start_arguments", arguments},
                            {"handler_registered", false},
                            {"status_reports", Json::array()}};
    return {};
  });
}

// Leaves the service stopped with `exit_code` when `pid` is still its process.
void record_failed_start(std::string_view name, int pid, std::uint32_t exit_code) {
  (void)update_state(kServicesFile, [&](Json& doc) -> Outcome<void> {
    auto record = find_service(doc, name);
    // With a different pid the record belongs to another run, which must not be overwritten with
    // this failure.
    if (record == doc.end() || record->at("runtime").value("pid", 0) != pid) return {};
    const auto service_type = record->at("service_type").get<std::uint32_t>();
    // Taken out before the runtime is replaced and put back afterwards, so the reports of the
    // failed run stay readable.
    Json reports = record->at("runtime").value("status_reports", Json::array());
    (*record)["runtime"] = stopped_runtime(service_type, exit_code);
    (*record)["runtime"]["status_reports"] = std::move(reports);
    return {};
  });
}

}  // namespace

// How long a start or a control may take. The variable must be a whole positive decimal number:
// "500" gives 500 ms, while "5s", "0" and "-1" fall back to 30 seconds.
std::chrono::milliseconds scm_timeout() {
  if (const char* text = std::getenv("HALVANE_WINSIM_SCM_TIMEOUT_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(30);
}

Outcome<void> create_service(const ServiceConfig& config) {
  // The name also becomes the name of the log file in start_service, where a slash would point
  // into another folder.
  if (config.name.empty() || config.name.find_first_of("/\\") != std::string::npos) {
    return failure(ERROR_INVALID_NAME, "bad service name");
  }
  return update_state(kServicesFile, [&](Json& doc) -> Outcome<void> {
    // An existing record blocks the name only if settle keeps it; otherwise the new record takes
    // its place.
    if (auto existing = find_service(doc, config.name); existing != doc.end() && settle(doc, existing))
      return failure(ERROR_SERVICE_EXISTS);
    // An empty display name falls back to the service name. The runtime begins as stopped with the
    // code for never started, which sets a new service apart from one that ran and ended.
    doc[config.name] = {{"binary_path", config.binary_path},
                        {"service_type", config.service_type},
                        {"start_type", start_type_name(config.start_type)},
                        {"delayed_auto_start", config.delayed_auto_start},
                        {"display_name", config.display_name.empty() ? config.name : config.display_name},
                        {"start_name", config.start_name},
                        {"runtime", stopped_runtime(config.service_type, ERROR_SERVICE_NEVER_STARTED)}};
    return {};
  });
}

// Only the fields present in the change are written. A running process is not touched: plan_start
// reads the path and type again at the next start.
Outcome<void> change_service_config(std::string_view name, const ConfigChange& change) {
  return update_state(kServicesFile, [&](Json& doc) -> Outcome<void> {
    auto record = find_service(doc, name);
    if (record == doc.end() || !settle(doc, record)) return no_such_service(name);
    if (record->value("marked_for_delete", false)) return failure(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (change.binary_path) (*record)["binary_path"] = *change.binary_path;
    if (change.service_type) (*record)["service_type"] = *change.service_type;
    if (change.start_type) (*record)["start_type"] = start_type_name(*change.start_type);
    if (change.delayed_auto_start) (*record)["delayed_auto_start"] = *change.delayed_auto_start;
    if (change.display_name) (*record)["display_name"] = *change.display_name;
    if (change.start_name) (*record)["start_name"] = *change.start_name;
    return {};
  });
}

Outcome<void> delete_service(std::string_view name) {
  return update_state(kServicesFile, [&](Json& doc) -> Outcome<void> {
    auto record = find_service(doc, name);
    if (record == doc.end() || !settle(doc, record)) return no_such_service(name);
    if (record->value("marked_for_delete", false)) return failure(ERROR_SERVICE_MARKED_FOR_DELETE);
    // A service that is not stopped keeps its record, because its process and the control path
    // still depend on it. The mark blocks new starts, configuration changes and a second deletion.
    if (current_state(*record) == SERVICE_STOPPED) {
      doc.erase(record);
    } else {
      (*record)["marked_for_delete"] = true;
    }
    return {};
  });
}

Outcome<ServiceConfig> query_service_config(std::string_view name) {
  auto doc = read_state(kServicesFile);
  if (!doc) return std::unexpected(doc.error());
  auto record = find_service(*doc, name);
  if (record == doc->end() || !settle(*doc, record)) return no_such_service(name);
  // The at and get calls throw on a missing field or a wrong type. Damaged data thus becomes an
  // error code that names the state file.
  try {
    return ServiceConfig{record.key(),
                         record->at("binary_path").get<std::string>(),
                         record->at("service_type").get<std::uint32_t>(),
                         start_type_value(record->at("start_type").get<std::string>()),
                         record->value("delayed_auto_start", false),
                         record->at("display_name").get<std::string>(),
                         record->value("start_name", std::string("LocalSystem"))};
  } catch (const Json::exception& e) {
    return failure(ERROR_INVALID_DATA, std::string(kServicesFile) + ": " + e.what());
  }
}

Outcome<SERVICE_STATUS_PROCESS> query_service_status(std::string_view name) {
  auto doc = read_state(kServicesFile);
  if (!doc) return std::unexpected(doc.error());
  auto record = find_service(*doc, name);
  // settle works on this function's own copy of the document, so whatever it changes is not
  // written back by a query.
  if (record == doc->end() || !settle(*doc, record)) return no_such_service(name);
  try {
    return status_of(*record);
  } catch (const Json::exception& e) {
    return failure(ERROR_INVALID_DATA, std::string(kServicesFile) + ": " + e.what());
  }
}

Outcome<SERVICE_STATUS_PROCESS> start_service(std::string_view name,
                                              const std::vector<std::string>& arguments) {
  auto plan = plan_start(name);
  if (!plan) return std::unexpected(plan.error());
  const std::vector<std::string> command = split_command_line(plan->binary_path);
  if (command.empty()) return failure(ERROR_FILE_NOT_FOUND, "empty binary path");

  // The process gets the nonce through its environment and the record holds the same value, which
  // ties a later control to this very run.
  const std::string nonce = new_nonce();
  const std::filesystem::path logs = state_dir() / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  // Only prepares the process: its pid is already known, but the program does not go on until
  // release. That leaves time to write the record first, so the service finds its own run when it
  // begins to report.
  auto launch = DetachedLaunch::prepare({resolve_program(command[0]),
                                         command,
                                         {{kServiceNameVariable, plan->name}, {kServiceNonceVariable, nonce}},
                                         logs / (plan->name + ".log"),
                                         state_dir()});
  if (!launch) return std::unexpected(launch.error());
  const int pid = launch->pid();
  if (auto recorded = record_start(*plan, *launch, nonce, arguments); !recorded)
    return std::unexpected(recorded.error());
  if (auto released = launch->release(); !released) {
    // The record already says start pending, so it has to be set back to stopped or the service
    // could not be started again.
    record_failed_start(plan->name, pid, released.error().code);
    return std::unexpected(released.error());
  }
  (void)record_process(pid, windows_image_name(command[0]));

  const auto deadline = std::chrono::steady_clock::now() + scm_timeout();
  // Created before the first look at the state, so a change made between that look and the wait is
  // still queued and ends the wait.
  StartWatch watch(pid);
  for (;;) {
    const StartProgress progress = start_progress(plan->name, pid);
    if (progress == StartProgress::started) break;
    if (progress == StartProgress::ended) {
      const auto status = query_service_status(plan->name);
      // The run no longer matches, yet the service is active, so its current status is returned as
      // the result.
      if (status && status->dwCurrentState != SERVICE_STOPPED) break;
      // A failure must not carry NO_ERROR. A recorded exit code of 5 is returned as 5, while a
      // process that ended without a code gives ERROR_PROCESS_ABORTED.
      const bool has_code = status && status->dwWin32ExitCode != NO_ERROR;
      return failure(has_code ? status->dwWin32ExitCode : ERROR_PROCESS_ABORTED, "the service process ended");
    }
    // The cast cuts off fractions, so a remainder of 0.4 ms counts as nothing left and ends the
    // wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure(ERROR_SERVICE_REQUEST_TIMEOUT, "the service did not start in time");
    watch.wait(left);
  }
  return query_service_status(plan->name);
}

Outcome<SERVICE_STATUS_PROCESS> control_service(std::string_view name, std::uint32_t control) {
  std::string nonce;
  // Kept outside the callback because the record may be gone by the time the final status is
  // built.
  std::uint32_t service_type = SERVICE_WIN32_OWN_PROCESS;
  auto checked = update_state(kServicesFile, [&](Json& doc) -> Outcome<void> {
    auto record = find_service(doc, name);
    if (record == doc.end() || !settle(doc, record)) return no_such_service(name);
    service_type = record->at("service_type").get<std::uint32_t>();
    const std::uint32_t state = current_state(*record);
    if (state == SERVICE_STOPPED) return failure(ERROR_SERVICE_NOT_ACTIVE);
    // Interrogating is allowed in any state but stopped, pending ones included, and needs no
    // accept bit.
    if (control == SERVICE_CONTROL_INTERROGATE) {
      nonce = record->at("runtime").at("nonce").get<std::string>();
      return {};
    }
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
      return failure(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    const std::uint32_t accepted =
        record->at("runtime").at("status").at("dwControlsAccepted").get<std::uint32_t>();
    // Stays 0 for the service's own codes, 128 to 255, so the mask test below lets them through:
    // 200 passes, while 127 is refused as an invalid parameter.
    std::uint32_t needed = 0;
    switch (control) {
      case SERVICE_CONTROL_STOP:
        needed = SERVICE_ACCEPT_STOP;
        break;
      case SERVICE_CONTROL_PAUSE:
      case SERVICE_CONTROL_CONTINUE:
        needed = SERVICE_ACCEPT_PAUSE_CONTINUE;
        break;
      case SERVICE_CONTROL_PARAMCHANGE:
        needed = SERVICE_ACCEPT_PARAMCHANGE;
        break;
      default:
        if (control < 128 || control > 255) return failure(ERROR_INVALID_PARAMETER);
    }
    if ((accepted & needed) != needed) return failure(ERROR_INVALID_SERVICE_CONTROL);
    nonce = record->at("runtime").at("nonce").get<std::string>();
    return {};
  });
  if (!checked) return std::unexpected(checked.error());

  // Sent after the update has ended, so the state file is not held while the handler works, which
  // may take as long as the timeout.
  auto answer = send_control(nonce, control, scm_timeout());
  if (!answer) {
    // A service that stopped in the meantime cannot answer; the caller then learns that it is not
    // active instead of getting a channel error.
    const auto status = query_service_status(name);
    if (status && status->dwCurrentState == SERVICE_STOPPED) return failure(ERROR_SERVICE_NOT_ACTIVE);
    return std::unexpected(answer.error());
  }
  if (*answer != NO_ERROR) return failure(*answer, "the service's handler refused the control");
  auto status = query_service_status(name);
  // A service marked for deletion is gone as soon as it has stopped.
  if (!status && status.error().code == ERROR_SERVICE_DOES_NOT_EXIST) {
    return SERVICE_STATUS_PROCESS{service_type, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0, 0, 0};
  }
  return status;
}

}  // namespace winsim::scm
