/*
 * Starts a detached program in two steps. prepare forks a process that waits on a pipe, so its id
 * and start time are known before it runs anything; release then lets it become the program. The
 * go pipe carries one byte of permission. The report pipe carries the held process's id first and,
 * if the exec fails, its errno later. Once every write end of the go pipe is closed without that
 * byte, the held process reads end of file and exits.
 */
#include "winsim/launch.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "winerror.h"
#include "winsim/processes.hpp"

extern char** environ;

namespace winsim {
namespace {

std::uint32_t exec_error(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Reads errno, so callers build the failure before their cleanup closes descriptors and possibly
// changes it.
std::unexpected<Failure> system_failure(std::string_view what) {
  return failure(ERROR_GEN_FAILURE, std::string(what) + ": " + std::strerror(errno));
}

// Inherited entries that are overridden are left out rather than followed by a second one, so an
// overridden name appears once.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!overrides.contains(name)) env.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

// The result points into the given strings, which must stay alive and unchanged until the exec.
// The null at the end is what execve needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Gives false both on an error and when the pipe ends before size bytes have come.
bool read_exact(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs in the held process (after fork, so only async-signal-safe calls):
// waits for the go byte, then becomes the program.
[[noreturn]] void run_held(int go_fd, int report_fd, int log_fd, int null_fd, const char* dir,
                           const char* program, char** argv, char** envp) {
  char go = 0;
  // End of file in place of the byte means the launch was dropped.
  if (!read_exact(go_fd, &go, 1)) _exit(127);
  // dup2 leaves the copies without close-on-exec, so these three stay open in the program while
  // everything from 3 up is closed.
  if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(log_fd, STDOUT_FILENO) < 0 || dup2(log_fd, STDERR_FILENO) < 0) {
    _exit(127);
  }
  if (chdir(dir) != 0) _exit(127);
  // Nothing this process inherited survives the exec, the report pipe included.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  execve(program, argv, envp);
  // Reached only when execve failed. The errno is saved before write can change it.
  const int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

DetachedLaunch::DetachedLaunch(int pid, std::uint64_t start_time, int go_fd, int report_fd)
    : pid_(pid), start_time_(start_time), go_fd_(go_fd), report_fd_(report_fd) {}

// The source is left with -1 in both places, so each descriptor is closed by one owner only.
DetachedLaunch::DetachedLaunch(DetachedLaunch&& other) noexcept
    : pid_(other.pid_),
      start_time_(other.start_time_),
      go_fd_(std::exchange(other.go_fd_, -1)),
      report_fd_(std::exchange(other.report_fd_, -1)) {}

DetachedLaunch::~DetachedLaunch() {
  if (go_fd_ >= 0) close(go_fd_);
  if (report_fd_ >= 0) close(report_fd_);
}

Outcome<DetachedLaunch> DetachedLaunch::prepare(const LaunchRequest& request) {
  // All strings and pointer lists are built before the fork, since the child may not allocate
  // memory if another thread held the allocator's lock.
  std::vector<std::string> args = request.arguments;
  std::vector<std::string> env = environment_with(request.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const std::string program = request.program.string();
  const std::string dir = request.working_dir.string();

  const int log_fd = open(request.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) return system_failure("cannot open " + request.log_file.string());
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int go[2] = {-1, -1};
  int report[2] = {-1, -1};
  auto close_all = [&] {
    // Places that are still -1, or were set to it by taking the descriptor out, are skipped, so
    // this serves the failure paths and the normal one.
    for (int fd : {log_fd, null_fd, go[0], go[1], report[0], report[1]}) {
      if (fd >= 0) close(fd);
    }
  };
  if (null_fd < 0 || pipe2(go, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    auto error = system_failure("cannot prepare a process");
    close_all();
    return error;
  }

  // The middle process only detaches the held one from us: it starts a new
  // session, forks, reports the held process's id and exits.
  const pid_t middle = fork();
  if (middle < 0) {
    auto error = system_failure("fork");
    close_all();
    return error;
  }
  if (middle == 0) {
    setsid();
    const pid_t held = fork();
    if (held == 0) {
      // With its own copy of the write end open, the held process would wait forever if the caller
      // went away.
      close(go[1]);
      run_held(go[0], report[1], log_fd, null_fd, dir.c_str(), program.c_str(), argv.data(), envp.data());
    }
    (void)!write(report[1], &held, sizeof held);
    _exit(0);
  }
  // Our two ends are taken out first, so that close_all closes the rest. Our copy of the report
  // pipe's write end has to go, or release would not see end of file after a successful exec.
  const int go_fd = std::exchange(go[1], -1);
  const int report_fd = std::exchange(report[0], -1);
  close_all();
  int status = 0;
  // Reaps the middle process, which would otherwise stay a zombie, and tries again if a signal
  // interrupts the wait.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t held = -1;
  // A failed inner fork sends -1, which is refused here along with a report that never came.
  if (!read_exact(report_fd, &held, sizeof held) || held <= 0) {
    close(go_fd);
    close(report_fd);
    return failure(ERROR_GEN_FAILURE, "cannot fork the process");
  }
  const auto start_time = process_start_time(held);
  // Made before the start time is checked, so that its destructor closes both pipes on the failure
  // return.
  DetachedLaunch launch(held, start_time.value_or(0), go_fd, report_fd);
  if (!start_time) return failure(ERROR_GEN_FAILURE, "the process vanished before it started");
  return launch;
}

// Works once per launch: both descriptors are closed and set to -1, which also keeps the
// destructor from closing them again.
Outcome<void> DetachedLaunch::release() {
  const char go = 'g';
  if (write(go_fd_, &go, 1) != 1) return system_failure("cannot release the process");
  close(std::exchange(go_fd_, -1));
  int error = 0;
  // A complete int is the errno of a failed execve. A successful one closes the write end, and the
  // read finds end of file instead.
  const bool exec_failed = read_exact(report_fd_, &error, sizeof error);
  close(std::exchange(report_fd_, -1));
  if (exec_failed) return failure(exec_error(error), std::strerror(error));
  return {};
}

}  // namespace winsim
