#include "process/process_manager.hpp"

#include "base/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>


namespace halvane::daemon {
namespace {

constexpr std::size_t kMaxLine = 1 << 20;

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const { return fds_[0] >= 0; }
  int write_end() const { return fds_[1]; }
  int release_read() { return std::exchange(fds_[0], -1); }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

}  // namespace

LineReader::LineReader(const asio::any_io_executor& executor, int fd) : stream_(executor, fd) {}

asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  if (ended_) co_return std::nullopt;
  auto [error, length] =
      co_await asio::async_read_until(stream_, asio::dynamic_buffer(buffer_, kMaxLine), '\n',
                                      asio::experimental::as_tuple(asio::use_awaitable));
  std::string line;
  if (!error) {
    line = buffer_.substr(0, length - 1);
    buffer_.erase(0, length);
  } else if (error == asio::error::eof && !buffer_.empty()) {
    line = std::move(buffer_);
    buffer_.clear();
    ended_ = true;
  } else {
    ended_ = true;
    co_return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  co_return line;
}

Child::Child(int pid, int pidfd, std::unique_ptr<LineReader> out, std::unique_ptr<LineReader> err)
    : pid_(pid), pidfd_(pidfd), stdout_(std::move(out)), stderr_(std::move(err)) {}

Child::~Child() {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) try_reap();
  }
  ::close(pidfd_);
}

std::unique_ptr<LineReader> Child::take_stdout() {
  std::lock_guard lock(mutex_);
  return std::move(stdout_);
}

std::unique_ptr<LineReader> Child::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(stderr_);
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
  if (::kill(pid_, SIGKILL) != 0)
    return fail("Failed to terminate process", std::string(std::strerror(errno)));
  return {};
}

std::optional<int> Child::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

asio::awaitable<int> Child::wait() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    int watched = -1;
    {
      std::lock_guard lock(mutex_);
      if (exit_code_ || try_reap()) co_return *exit_code_;
      watched = ::dup(pidfd_);
    }
    if (watched < 0) throw std::system_error(errno, std::generic_category(), "dup of a process descriptor");
    // The process descriptor becomes readable when the child exits.
    asio::posix::stream_descriptor exit_watch(executor, watched);
    co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  }
}

Status ProcessManager::start(const asio::any_io_executor& executor) {
  const std::string program = executable.string();
  Pipe out, err;
  if (!out.ok() || !err.ok()) return fail("Failed to create pipes", std::string(std::strerror(errno)));

  auto spawned = process::spawn_child({.executable = executable,
                                       .argv0 = program,
                                       .args = args,
                                       .out = process::ChildStream::to(out.write_end()),
                                       .err = process::ChildStream::to(err.write_end())});
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  out.close_write();
  err.close_write();

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail("Failed to watch the process", std::string(std::strerror(error)));
  }
  child = std::make_shared<Child>(pid, pidfd, std::make_unique<LineReader>(executor, out.release_read()),
                                  std::make_unique<LineReader>(executor, err.release_read()));
  return {};
}

}  // namespace halvane::daemon
