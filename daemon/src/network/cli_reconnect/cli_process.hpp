#pragma once
// The command-line tool as a child process that a coroutine can wait for and
// end. Standard input and output go to the null device, standard error is the
// daemon's own. A process that is still running when its object is destroyed
// (the task that owned it was cancelled) is killed.

#include <asio.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace halvane::daemon {

class CliProcess {
 public:
  virtual ~CliProcess() = default;
  // Waits for the end and returns the exit code (128 + signal number when a signal
  // ended it; 128 + 9 on Windows after kill). Cancellable; the process keeps running then.
  virtual asio::awaitable<Result<int>> wait() = 0;
  // Ends the process at once; an error describes why it could not.
  virtual Status kill() = 0;
};

// Starts the executable exactly as given (an absolute path; no search path, no
// shell) with the arguments in order; the error carries the system's text.
using CliLauncher = std::function<Result<std::unique_ptr<CliProcess>>(const std::filesystem::path& executable,
                                                                      const std::vector<std::string>& args)>;

// The launcher of real child processes.
CliLauncher cli_process_launcher();

}  // namespace halvane::daemon
