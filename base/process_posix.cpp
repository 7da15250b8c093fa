/*
 * Supplies the POSIX side of running a command: the executable check, the environment, the PATH
 * search and the collecting of output. collect polls both pipes together, so a child that fills
 * one while the other is quiet does not block. It then reaps the child and turns its wait status
 * into an exit code.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/process_platform.hpp"

extern char** environ;

namespace halvane::process {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

namespace platform {

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories can pass the X_OK test too, so the regular-file test is needed as well.
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

bool same_variable(std::string_view a, std::string_view b) { return a == b; }

Result<Output> collect(const Command& command, SpawnedChild child, UniqueHandle out, UniqueHandle err) {
  const pid_t pid = static_cast<pid_t>(child.pid);
  Output result;
  const auto deadline = command.timeout ? std::optional(std::chrono::steady_clock::now() + *command.timeout)
                                        : std::nullopt;
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
  int open_streams = 2;
  char buffer[16384];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (deadline) {
      // The remainder is cut to whole milliseconds, so less than 1 ms left counts as 0 and ends
      // the wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        // What was read so far is kept. A child ended by this kill is reaped below and reports 128
        // + 9 = 137.
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Saved first, because kill and waitpid may overwrite errno.
      const int error = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return fail("Failed to collect output of " + command.program, errno_text(error));
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without POLLIN, since the read is what
      // finds the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so a finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  // A signal may interrupt the wait, so it is repeated; otherwise the child would stay unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("Failed to collect output of " + command.program, errno_text(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace platform

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is a path already and is not looked up on PATH.
  if (program.find('/') != std::string::npos) {
    return platform::is_executable_file(program) ? std::optional<std::filesystem::path>(program) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, as in "/bin::/usr/bin", is skipped and does not stand for the working
    // directory.
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace halvane::process
