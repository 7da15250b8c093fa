#pragma once
// Runs an external program with an argument list (never through a shell) and
// collects its output and exit code.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace halvane::process {

struct Command {
  std::string program;             // a bare name (searched on PATH) or a path
  std::vector<std::string> args;   // passed as they are, one argument each
  bool search_path = true;         // false: `program` is used as given, PATH is never searched
  bool hide_window = true;         // no console window for the child on Windows
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> env;  // set in the child's environment
  std::optional<std::chrono::milliseconds> timeout;      // the child is killed when it outlives this
};

struct Output {
  int exit_code = 0;  // the child's exit code; 128 + signal number when a signal ended it
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;
};

// Starts the command, waits for it to end and returns what it printed. Fails
// only when the child cannot be started or its output cannot be collected.
Result<Output> run(const Command& command);

// The full path of `program` found on PATH, if any (the name as given when it
// already contains a directory part and names an executable file).
std::optional<std::filesystem::path> find_on_path(const std::string& program);

}  // namespace halvane::process
