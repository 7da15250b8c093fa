#pragma once
// Starting a program detached from its starter, the way the Service Control
// Manager starts a service: its own session, no terminal, output to a log file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "winsim/store.hpp"

namespace winsim {

struct LaunchRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;      // argv, the program name first
  std::map<std::string, std::string> env;  // set on top of this process's environment
  std::filesystem::path log_file;          // stdout and stderr, appended
  std::filesystem::path working_dir;
};

// A process forked and held just before it runs the program, so that its
// starter can record its id first. Dropping it unreleased ends the process.
class DetachedLaunch {
 public:
  static Outcome<DetachedLaunch> prepare(const LaunchRequest& request);
  DetachedLaunch(DetachedLaunch&& other) noexcept;
  DetachedLaunch& operator=(DetachedLaunch&&) = delete;
  ~DetachedLaunch();

  int pid() const { return pid_; }
  std::uint64_t start_time() const { return start_time_; }

  // Lets the process run the program; fails with the Windows error code of a
  // program that could not be run (2 missing, 5 not executable, 193 bad format).
  Outcome<void> release();

 private:
  DetachedLaunch(int pid, std::uint64_t start_time, int go_fd, int report_fd);

  int pid_;
  std::uint64_t start_time_;
  int go_fd_;
  int report_fd_;
};

}  // namespace winsim
