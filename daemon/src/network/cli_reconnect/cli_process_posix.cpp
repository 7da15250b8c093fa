/*
 * Waits for a child process and ends it, using its pid and a process descriptor. wait() alternates
 * between a non-blocking waitpid and sleeping on the descriptor. Once the child is reaped, its
 * exit code stays in `code_`, which every operation checks first because the system may then reuse
 * the pid.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "network/cli_reconnect/cli_process_platform.hpp"

namespace halvane::daemon {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Exit code of a wait status: its code, or 128 + the signal that ended it.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL is signal 9, so a killed child gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class ChildProcess final : public CliProcess {
 public:
  ChildProcess(pid_t pid, UniqueHandle pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() override {
    if (!code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      // Blocks until the killed child is reaped, so no zombie remains; an interrupting signal only
      // repeats the call.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    descriptor_.reset();
  }

  asio::awaitable<Result<int>> wait() override {
    for (;;) {
      if (code_) co_return *code_;
      int status = 0;
      const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
      if (reaped == pid_) {
        code_ = exit_code(status);
        co_return *code_;
      }
      if (reaped < 0 && errno != EINTR) co_return fail("waitpid failed", errno_text(errno));
      if (reaped < 0) continue;
      if (!descriptor_) {
        // The stream descriptor closes what it holds, so it gets a duplicate and `pidfd_` keeps
        // its own.
        const int watched = ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0);
        if (watched < 0) co_return fail("Failed to watch process", errno_text(errno));
        descriptor_.emplace(co_await asio::this_coro::executor, watched);
      }
      // The descriptor becomes readable when the child exits; the next round then reaps it.
      co_await descriptor_->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
  }

  Status kill() override {
    if (code_) return {};
    if (::kill(pid_, SIGKILL) != 0) return fail(errno_text(errno));
    return {};
  }

 private:
  const pid_t pid_;
  const UniqueHandle pidfd_;
  std::optional<int> code_;  // set once reaped
  std::optional<asio::posix::stream_descriptor> descriptor_;
};

}  // namespace

std::unique_ptr<CliProcess> adopt_cli_process(process::SpawnedChild child) {
  return std::make_unique<ChildProcess>(static_cast<pid_t>(child.pid), std::move(child.process));
}

}  // namespace halvane::daemon
