#pragma once
// A program started by a test and left running: its standard output and error
// are collected as one text, which the test can wait on line by line.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvane::testing {

class ChildProcess {
 public:
  // Starts `program` with `args` in the current environment; throws when it cannot start.
  ChildProcess(const std::filesystem::path& program, std::vector<std::string> args);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the output holds `text`; false when the time runs out or the output ends first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the output so far satisfies `done`; false when the time runs out or the output ends first.
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void signal(int signo) const;
  // Waits for the end and returns the exit code (128 + signal when a signal ended it).
  int wait();
  // As `wait`, for at most `timeout`: nothing when the program still runs then.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Everything printed so far.
  std::string output() const;

 private:
  void collect(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  bool reaped_ = false;
  int exit_code_ = -1;
};

}  // namespace halvane::testing
