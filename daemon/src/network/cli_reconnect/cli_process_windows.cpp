/*
 * Wraps a started process as an awaitable object. wait() checks the process handle, suspends on a
 * duplicate of it until it is signalled, then caches the exit code for later calls. The destructor
 * ends a process that is still running, so whoever owns the object decides how long the process
 * may live.
 */
#include <windows.h>

#include <optional>
#include <utility>

#include "base/last_error.hpp"
#include "network/cli_reconnect/cli_process_platform.hpp"

namespace halvane::daemon {
namespace {

class ChildProcess final : public CliProcess {
 public:
  explicit ChildProcess(UniqueHandle process) : process_(std::move(process)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() override {
    watch_.reset();
    // TerminateProcess returns before the process is gone; the blocking wait makes the end certain
    // by the time the destructor returns.
    if (!code_ && !exited()) {
      (void)TerminateProcess(process_.get(), process::kKilledExitCode);
      (void)WaitForSingleObject(process_.get(), INFINITE);
    }
  }

  asio::awaitable<Result<int>> wait() override {
    for (;;) {
      if (code_) co_return *code_;
      if (exited()) {
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) co_return fail("GetExitCodeProcess failed", last_error_text());
        code_ = static_cast<int>(code);
        co_return *code_;
      }
      if (!watch_) {
        HANDLE watched = nullptr;
        // The asio object closes the handle it is given, so it gets a duplicate and process_ keeps
        // its own.
        if (!DuplicateHandle(GetCurrentProcess(), process_.get(), GetCurrentProcess(), &watched, SYNCHRONIZE, FALSE, 0))
          co_return fail("Failed to watch process", last_error_text());
        watch_.emplace(co_await asio::this_coro::executor, watched);
      }
      // The process handle is signalled when the tool exits.
      co_await watch_->async_wait(asio::use_awaitable);
    }
  }

  // An ended process counts as killed, because TerminateProcess would fail on it. After success,
  // wait() tells when the process is really gone.
  Status kill() override {
    // The handle we hold keeps the process ID from naming another process.
    if (code_ || exited()) return {};
    if (!TerminateProcess(process_.get(), process::kKilledExitCode)) return fail(last_error_text());
    return {};
  }

 private:
  bool exited() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  const UniqueHandle process_;
  std::optional<int> code_;  // set once it has exited
  std::optional<asio::windows::object_handle> watch_;
};

}  // namespace

std::unique_ptr<CliProcess> adopt_cli_process(process::SpawnedChild child) {
  return std::make_unique<ChildProcess>(std::move(child.process));
}

}  // namespace halvane::daemon
