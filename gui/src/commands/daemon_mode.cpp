/*
 * Moves the VPN daemon between a Windows service and an elevated process by running command line
 * tools, and reports the recorded mode and the daemon's process identifier. set_daemon_mode works
 * out the tool paths and hands them to switch_daemon_mode, which drives one Switch object through
 * the steps for the wanted mode. The choice is written to the settings store, then to the
 * registry, after the switch has succeeded, so a failed switch leaves the old record in place. A
 * tool that could not be started gives an error where it matters, while a tool that ran and
 * refused gives a result with success false and a message.
 */
#include "commands/daemon_mode.hpp"

#include <fmt/format.h>

#include "base/async/runtime.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "known_folders/known_folders.hpp"
#include "grpc/client/daemon_calls.hpp"
#include "settings/settings_store.hpp"

namespace halvane::gui {
namespace {

constexpr std::string_view kLog = "halvanevpn_lib::commands::daemon";
constexpr std::string_view kModeKey = "daemon_no_service";
constexpr int kServiceAlreadyRunning = 1056;
constexpr std::string_view kServiceAlreadyRunningReport = "FAILED 1056:";
// The wait for the service to stop: this many looks at its state, this far apart.
constexpr int kStopChecks = 40;
// 40 checks 250 ms apart give at most 10 seconds of sleeping, plus the time the queries take.
constexpr std::chrono::milliseconds kStopCheckInterval{250};

// The result is a view into `text`, so it must not outlive it. For " a b\r\n" the first kept index
// is 1 and the last is 3, which gives the 3 characters "a b"; text of white space alone gives an
// empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The tool's error output as text: invalid UTF-8 replaced, white space trimmed.
std::string error_text(const process::Output& output) {
  // The view from trim is copied into a string within the same expression, while the repaired text
  // it points into still exists.
  return std::string(trim(json::replace_invalid_utf8(output.stderr_bytes)));
}

// Whether `sc start` failed only because the service runs already: its code (ERROR_SERVICE_ALREADY_RUNNING)
// as exit code, or in its report ("[SC] StartService FAILED 1056:") where exit codes are cut to a byte.
bool already_running(const process::Output& output) {
  // Cut to a byte, 1056 becomes 32 (1056 - 4 * 256), so there the comparison fails and the text in
  // the standard output decides.
  return output.exit_code == kServiceAlreadyRunning ||
         output.stdout_bytes.find(kServiceAlreadyRunningReport) != std::string::npos;
}

// The steps of one switch. The coroutines reach the members through `this`, so the object must
// live until the awaited step has ended; switch_daemon_mode keeps it in its own coroutine frame.
class Switch {
 public:
  Switch(webshell::AppHandle app, DaemonModeTools tools) : app_(std::move(app)), tools_(tools) {}

  // Runs a tool and waits for it; the error is that it could not be started.
  asio::awaitable<Result<process::Output>> run(std::string program, std::vector<std::string> args,
                                               bool search_path = true) {
    // This is a plain function, not a coroutine: the command is complete before run_command takes
    // it by value, so nothing refers to the caller's arguments afterwards.
    process::Command command;
    command.program = std::move(program);
    command.args = std::move(args);
    command.search_path = search_path;
    return run_command(std::move(command));
  }
  // The service control tool on the daemon's service: `verb` and any further arguments. (The
  // argument lists are built outside the co_await: GCC 12 mis-compiles braced lists there.)
  asio::awaitable<Result<process::Output>> sc(std::string verb, std::vector<std::string> more = {}) {
    // The service name goes between the verb and the rest: sc("config", {"start=", "auto"}) runs
    // `config HalvaneVpnDaemon start= auto`.
    std::vector<std::string> args{std::move(verb), std::string(kDaemonServiceName)};
    args.insert(args.end(), more.begin(), more.end());
    // The tool is given by its full path, so the search path is not used; powershell, taskkill and
    // reg are looked up there.
    return run(tools_.sc.string(), std::move(args), false);
  }

  // Stops the service and waits, a bounded time, until it reports stopped (or is unknown).
  asio::awaitable<void> stop_service() {
    log::debug(kLog, "[daemon] Stopping service {}", kDaemonServiceName);
    (void)co_await sc("stop");
    // The state is read before the first sleep, so a service that is already stopped costs no
    // wait. A service still stopping reports STOP_PENDING, which does not match. When the checks
    // run out, the caller simply goes on.
    for (int check = 0; check < kStopChecks; ++check) {
      auto query = co_await sc("query");
      if (!query || query->exit_code != 0 || query->stdout_bytes.find("STOPPED") != std::string::npos) break;
      co_await tools_.clock.sleep_for(kStopCheckInterval);
    }
  }

  // The elevated process: service stopped and disabled, then the daemon started through the
  // elevation prompt. The error is that PowerShell could not be started.
  asio::awaitable<Result<DaemonModeResult>> to_elevated() {
    co_await stop_service();
    log::debug(kLog, "[daemon] Disabling service {}", kDaemonServiceName);
    // sc takes "start=" and its value as two separate arguments.
    std::vector<std::string> disabled{"start=", "disabled"};
    (void)co_await sc("config", std::move(disabled));
    log::debug(kLog, "[daemon] Launching daemon elevated: {}", tools_.daemon.string());
    // The path becomes part of a PowerShell command, so it has to be quoted: C:\O'Brien\d.exe is
    // written as 'C:\O''Brien\d.exe'. The RunAs verb is what raises the elevation prompt.
    const std::string start = fmt::format("Start-Process -FilePath {} -Verb RunAs -WindowStyle Hidden",
                                          powershell_single_quoted(tools_.daemon.string()));
    std::vector<std::string> args{"-NoProfile", "-Command", start};
    auto launched = co_await run("powershell", std::move(args));
    if (!launched) co_return fail("Failed to launch elevated daemon: " + launched.error().to_string());
    // Start-Process is not told to wait, so exit code 0 means the daemon was launched, not that it
    // has finished.
    if (launched->exit_code != 0)
      co_return DaemonModeResult{false, "UAC elevation failed or was cancelled: " + error_text(*launched)};
    co_return DaemonModeResult{true, "Daemon running as elevated process (service disabled)"};
  }

  // The service: every daemon process ended, the service set to start automatically and started.
  asio::awaitable<Result<DaemonModeResult>> to_service() {
    // The result of taskkill is ignored, because it also reports failure when no such process
    // exists.
    log::debug(kLog, "[daemon] Killing non-service daemon process");
    std::vector<std::string> args{"/IM", std::string(kDaemonImageName), "/F"};
    (void)co_await run("taskkill", std::move(args));
    log::debug(kLog, "[daemon] Re-enabling service {}", kDaemonServiceName);
    // This must come before the start: to_elevated leaves the service disabled, and Windows
    // refuses to start a disabled service.
    std::vector<std::string> automatic{"start=", "auto"};
    (void)co_await sc("config", std::move(automatic));
    log::debug(kLog, "[daemon] Starting service {}", kDaemonServiceName);
    auto started = co_await sc("start");
    if (!started) co_return fail("Failed to start service: " + started.error().to_string());
    if (started->exit_code != 0 && !already_running(*started))
      co_return DaemonModeResult{false, "Failed to start service: " + error_text(*started)};
    co_return DaemonModeResult{true, "Daemon running as Windows service"};
  }

  asio::awaitable<Result<DaemonModeResult>> to(bool no_service) {
    return no_service ? to_elevated() : to_service();
  }

 private:
  asio::awaitable<Result<process::Output>> run_command(process::Command command) {
    // process::run blocks until the tool ends, so it runs on the blocking pool and leaves the
    // runtime's own threads free.
    auto job = [command = std::move(command)] { return process::run(command); };
    co_return co_await async::run_blocking(app_.runtime().blocking_pool(), std::move(job));
  }

  webshell::AppHandle app_;
  // Holds a reference to the clock, which must outlive this object.
  DaemonModeTools tools_;
};

// A missing value or one of another type counts as false, the service mode, which is then also the
// mode a failed switch goes back to.
bool recorded_mode(const webshell::store::Store& store) {
  auto value = store.get(std::string(kModeKey));
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::string powershell_single_quoted(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    // Other characters are copied byte by byte, which keeps multi-byte ones intact. The four
    // typographic marks take 3 bytes each in UTF-8 and must be doubled as a whole, so for them the
    // step is 3.
    std::size_t length = 1;
    bool quote = text[i] == '\'';
    for (std::string_view mark : {"\u2018", "\u2019", "\u201a", "\u201b"}) {
      if (text.substr(i).starts_with(mark)) {
        length = mark.size();
        quote = true;
      }
    }
    const std::string_view character = text.substr(i, length);
    out += character;
    if (quote) out += character;
    i += length;
  }
  return out + "'";
}

asio::awaitable<Result<DaemonModeResult>> switch_daemon_mode(webshell::AppHandle app, bool no_service,
                                                             DaemonModeTools tools) {
  log::debug(kLog, "[daemon] set_daemon_mode no_service={}", no_service);
  std::error_code missing;
  // With the error code argument a failed lookup does not throw but reads as a missing file. This
  // check and the opening of the store come before the first tool runs, so their errors leave the
  // daemon untouched.
  if (!std::filesystem::exists(tools.daemon, missing))
    co_return fail("Daemon executable not found at: " + tools.daemon.string());
  auto store = open_settings_store(app);
  if (!store) co_return fail("Failed to open store: " + store.error().to_string());
  const bool previous = recorded_mode(**store);

  Switch change(app, tools);
  auto switched = co_await change.to(no_service);
  if (!switched || !switched->success) {
    // When the recorded mode is the one asked for, there is no other mode to go back to.
    // Otherwise, with false recorded and a cancelled elevation, to(false) enables and starts the
    // service again. The outcome of restoring is dropped, and the caller gets the first failure.
    if (previous != no_service) {
      log::debug(kLog, "[daemon] Switch failed; restoring the previous mode");
      (void)co_await change.to(previous);
    }
    co_return switched;
  }

  (*store)->set(std::string(kModeKey), no_service);
  if (Status saved = (*store)->save(); !saved) co_return fail("Failed to save store: " + saved.error().to_string());
  const std::string value = no_service ? "1" : "0";
  log::debug(kLog, "[daemon] Writing registry DaemonNoService={}", value);
  // /f overwrites an existing value without asking. The result is ignored, so a refused write does
  // not turn the switch into a failure.
  std::vector<std::string> args{"add", "HKLM\\SOFTWARE\\Halvane", "/v", "DaemonNoService", "/t", "REG_DWORD",
                                "/d", value, "/f"};
  (void)co_await change.run("reg", std::move(args));
  co_return switched;
}

asio::awaitable<Result<Json>> set_daemon_mode(webshell::AppHandle app, Args args) {
  auto no_service = args.required<bool>("noService");
  if (!no_service) co_return std::unexpected(std::move(no_service.error()));
  const std::filesystem::path exe = paths::current_executable();
  if (exe.empty()) co_return fail("Failed to get exe path: the program's path is unknown");
  if (!exe.has_parent_path()) co_return fail("Failed to get exe directory");
  // The daemon is expected in the same folder as the running program.
  DaemonModeTools tools{exe.parent_path() / kDaemonImageName, known_folders::system_root() / "System32" / "sc.exe",
                        async::system_clock()};
  auto result = co_await switch_daemon_mode(app, *no_service, std::move(tools));
  // A refused switch is not an error here: the page gets a normal reply and has to look at
  // "success".
  if (!result) co_return std::unexpected(std::move(result.error()));
  Json reply = Json::object();
  reply["success"] = result->success;
  reply["message"] = result->message;
  co_return reply;
}

asio::awaitable<Result<Json>> get_daemon_mode(webshell::AppHandle app, Args) {
  auto store = open_settings_store(app);
  if (!store) co_return fail("Failed to open store: " + store.error().to_string());
  co_return Json(recorded_mode(**store));
}

asio::awaitable<Result<Json>> daemon_pid(webshell::AppHandle app, Args) {
  auto call = co_await call_daemon(app_state(app), proto::Method::SystemPid, proto::EmptyRequest{});
  if (!call) co_return std::unexpected(std::move(call.error()));
  // Failures come in layers: the call could not be made, the daemon answered with a status, the
  // stream ended without a deciding response, or that response carries an error.
  if (!*call) co_return fail(status_to_text(call->error()));
  auto decided = co_await first_decision(***call);
  if (!decided) co_return fail("Stream ended without response");
  if (decided->error) co_return fail(decided->message);
  std::uint64_t pid = 0;
  // An unreadable payload or one without "pid" gives 0 instead of an error.
  if (auto payload = json::read_object(decided->payload)) pid = payload->get<std::uint64_t>("pid").value_or(0);
  Json reply = Json::object();
  reply["pid"] = pid;
  co_return reply;
}

}  // namespace halvane::gui
