#include "base/process.hpp"

#include "base/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace halvane::process {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// A child environment: ours, with the command's variables replacing or added.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : command.env) env.push_back(key + "=" + value);
  return env;
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2];
};

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    return is_executable_file(program) ? std::optional<std::filesystem::path>(program) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<Output> run(const Command& command) {
  std::filesystem::path executable = command.program;
  if (command.search_path) {
    auto found = find_on_path(command.program);
    if (!found) return fail("Failed to start " + command.program, std::string("program not found"));
    executable = *found;
  } else if (!is_executable_file(executable)) {
    return fail("Failed to start " + command.program, std::string("not an executable file"));
  }

  Pipe out, err;
  if (!out.ok() || !err.ok()) return fail("Failed to start " + command.program, errno_text(errno));

  const std::vector<std::string> env_text = child_environment(command);
  auto pid = spawn_child({.executable = executable,
                          .argv0 = command.program,
                          .args = command.args,
                          .out = ChildStream::to(out.write_end()),
                          .err = ChildStream::to(err.write_end()),
                          .working_dir = command.working_dir,
                          .environment = &env_text});
  if (!pid) return fail("Failed to start " + command.program, pid.error());
  out.close_write();
  err.close_write();

  Output result;
  const auto deadline = command.timeout ? std::optional(std::chrono::steady_clock::now() + *command.timeout)
                                        : std::nullopt;
  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
  int open_streams = 2;
  char buffer[16384];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(*pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
      return fail("Failed to collect output of " + command.program, errno_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("Failed to collect output of " + command.program, errno_text(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace halvane::process
