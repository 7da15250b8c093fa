#pragma once
// Running a program from a test and collecting what it printed.

#include <chrono>
#include <string>
#include <vector>

namespace winsim::testkit {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `args` (the program found on PATH) to its end.
RunResult run(const std::vector<std::string>& args);

// Waits until the process `pid` (not necessarily our child) has ended; false
// when it still runs after `timeout`.
bool wait_for_exit(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace winsim::testkit
