#include <windows.h>

#include <system_error>

#include "base/last_error.hpp"
#include "base/spawn.hpp"
#include "process/process_manager.hpp"

namespace halvane::daemon {

Child::~Child() = default;

bool Child::try_reap() {
  if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_.get(), &code)) return false;
  exit_code_ = static_cast<int>(code);
  return true;
}

Status Child::terminate() {
  std::lock_guard lock(mutex_);
  // The handle we hold keeps the process ID from naming another process.
  if (exit_code_ || try_reap())
    return fail("Failed to terminate process", std::string("it has already exited"));
  if (!TerminateProcess(process_.get(), process::kKilledExitCode))
    return fail("Failed to terminate process", last_error_text());
  return {};
}

asio::awaitable<int> Child::wait() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    HANDLE watched = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (exit_code_ || try_reap()) co_return *exit_code_;
      if (!DuplicateHandle(GetCurrentProcess(), process_.get(), GetCurrentProcess(), &watched, SYNCHRONIZE, FALSE, 0))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "DuplicateHandle of a process");
    }
    // The process handle is signalled when the child exits.
    asio::windows::object_handle exit_watch(executor, watched);
    co_await exit_watch.async_wait(asio::use_awaitable);
  }
}

}  // namespace halvane::daemon
