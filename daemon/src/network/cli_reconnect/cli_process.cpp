#include "network/cli_reconnect/cli_process.hpp"

#include "base/spawn.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>


namespace halvane::daemon {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Exit code of a wait status: its code, or 128 + the signal that ended it.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class ChildProcess final : public CliProcess {
 public:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() override {
    if (!code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    descriptor_.reset();
    ::close(pidfd_);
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
        const int watched = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
        if (watched < 0) co_return fail("Failed to watch process", errno_text(errno));
        descriptor_.emplace(co_await asio::this_coro::executor, watched);
      }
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
  const int pidfd_;
  std::optional<int> code_;  // set once reaped
  std::optional<asio::posix::stream_descriptor> descriptor_;
};

Result<std::unique_ptr<CliProcess>> launch(const std::filesystem::path& executable,
                                           const std::vector<std::string>& args) {
  // A relative path would name a program in the daemon's working folder.
  if (!executable.is_absolute()) return fail("not an absolute path");
  auto spawned = process::spawn_child({.executable = executable,
                                       .argv0 = executable.string(),
                                       .args = args,
                                       .err = process::ChildStream::inherit()});
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(errno_text(error));
  }
  return std::make_unique<ChildProcess>(pid, pidfd);
}

}  // namespace

CliLauncher cli_process_launcher() { return launch; }

}  // namespace halvane::daemon
