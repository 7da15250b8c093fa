/*
 * Runs a program with both output streams joined in one pipe, which a reader thread drains into a
 * shared string. The mutex guards that string and the end flag, and the condition variable wakes
 * waiting callers at each new piece. The exit status is collected once, by wait or wait_for_exit,
 * and kept for later calls; those fields have no lock.
 */
#include "testing/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace halvane::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps the pipe out of other programs started meanwhile, whose stray write end
  // would hold off the end of output. The dup2 copies on 1 and 2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must stay unchanged until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + program.string());
  }
  reader_ = std::thread([this, fd = fds[0]] { collect(fd); });
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  // Needed after wait_for_exit, which reaps without joining; destroying a joinable thread would
  // terminate the process.
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::collect(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      ended_ = true;
      changed_.notify_all();
      break;
    }
    output_.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The end of output also stops the wait, so the text is searched once more to tell success from
  // an early end.
  return changed_.wait_for(lock, timeout, [&] {
    return output_.find(text) != std::string::npos || ended_;
  }) && output_.find(text) != std::string::npos;
}

bool ChildProcess::wait_for(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate runs with the mutex held, so it must not call output() on this object.
  return changed_.wait_for(lock, timeout, [&] { return done(output_) || ended_; }) && done(output_);
}

void ChildProcess::signal(int signo) const { ::kill(pid_, signo); }

int ChildProcess::wait() {
  if (reaped_) return exit_code_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // A child ended by SIGKILL, signal 9, gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Joining lets the last output arrive, so output() is complete once wait has reaped the child.
  if (reader_.joinable()) reader_.join();
  return exit_code_;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      reaped_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (ended < 0 && errno != EINTR) return std::nullopt;
    // Tested after the poll, so even a zero timeout looks at the child once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_;
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

}  // namespace halvane::testing
