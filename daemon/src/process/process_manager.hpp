#pragma once
// Long-lived child processes: a program started with an argument list (never
// through a shell), its standard output and standard error on pipes that are
// read line by line on the asynchronous runtime, and its exit noticed as soon
// as it happens.

#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/pipe_stream.hpp"
#include "base/error.hpp"
#include "base/native_handle.hpp"

namespace halvane::daemon {

// One output stream of a child, read line by line. Read it from one task at a time.
class LineReader {
 public:
  // Takes ownership of the pipe's read end (on Windows, opened for overlapped I/O).
  LineReader(const asio::any_io_executor& executor, NativeHandle pipe);

  // The next line, without its line feed and a carriage return before it, as
  // soon as it is complete; a last line without a line feed comes at the end.
  // nullopt at the end of the stream, on a read error, or for a line longer
  // than 1 MiB (the stream is then given up).
  asio::awaitable<std::optional<std::string>> next_line();

 private:
  async::PipeStream stream_;
  std::string buffer_;
  bool ended_ = false;
};

// A running child process. Dropping the last handle neither ends nor waits for it.
class Child {
 public:
  // `process` watches the child (a pidfd on Linux, the process handle on Windows).
  Child(std::uint32_t pid, UniqueHandle process, std::unique_ptr<LineReader> out, std::unique_ptr<LineReader> err);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::uint32_t pid() const { return pid_; }

  // The readers of the child's standard output and standard error; each can
  // be taken once (null afterwards).
  std::unique_ptr<LineReader> take_stdout();
  std::unique_ptr<LineReader> take_stderr();

  // Asks the system to end the child at once (SIGKILL on Linux; on Windows
  // TerminateProcess with the exit code process::kKilledExitCode, the code
  // Linux reports for SIGKILL). Fails once the child has exited.
  Status terminate();
  // Waits until the child has exited; its exit code (128 + the signal number
  // when a signal ended it on Linux). Any number of tasks may wait; cancellable.
  asio::awaitable<int> wait();
  // The exit code, once the child has exited and been waited for.
  std::optional<int> exit_code() const;

 private:
  // Collects the exit status if the child has exited. Caller holds the lock.
  bool try_reap();

  const std::uint32_t pid_;
  const UniqueHandle process_;
  mutable std::mutex mutex_;
  std::optional<int> exit_code_;
  std::unique_ptr<LineReader> stdout_;
  std::unique_ptr<LineReader> stderr_;
};

// The launcher of one child process: the program, its arguments, and the
// child once started.
struct ProcessManager {
  std::filesystem::path executable;
  std::vector<std::string> args;
  std::shared_ptr<Child> child;

  // Starts the program with standard input from the null device, standard
  // output and standard error as pipes, and the daemon's working directory and
  // environment (on Windows without a console window of its own). The error's
  // cause is the system's reason.
  Status start(const asio::any_io_executor& executor);
};

}  // namespace halvane::daemon
