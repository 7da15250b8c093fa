#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "process/process_manager.hpp"

namespace halvane::daemon {

Child::~Child() {
  std::lock_guard lock(mutex_);
  if (!exit_code_) try_reap();
}

bool Child::try_reap() {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
    return false;
  exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return true;
}

Status Child::terminate() {
  std::lock_guard lock(mutex_);
  // An exited child that has not been waited for keeps its pid, so the signal
  // can only reach this child.
  if (exit_code_ || try_reap())
    return fail("Failed to terminate process", std::string("it has already exited"));
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0)
    return fail("Failed to terminate process", std::string(std::strerror(errno)));
  return {};
}

asio::awaitable<int> Child::wait() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    int watched = -1;
    {
      std::lock_guard lock(mutex_);
      if (exit_code_ || try_reap()) co_return *exit_code_;
      watched = ::dup(process_.get());
    }
    if (watched < 0) throw std::system_error(errno, std::generic_category(), "dup of a process descriptor");
    // The process descriptor becomes readable when the child exits.
    asio::posix::stream_descriptor exit_watch(executor, watched);
    co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  }
}

}  // namespace halvane::daemon
