#pragma once
// Starting a child process: an argument list (never a shell), signals back at
// their defaults, standard input from the null device.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace halvane::process {

// Where one of the child's output streams goes.
struct ChildStream {
  static ChildStream null() { return {kNull}; }
  static ChildStream inherit() { return {kInherit}; }
  static ChildStream to(int fd) { return {fd}; }

  static constexpr int kNull = -1;
  static constexpr int kInherit = -2;
  int fd;
};

struct SpawnRequest {
  std::filesystem::path executable;  // started as given, never searched on PATH
  std::string argv0;                 // the program name the child sees
  std::vector<std::string> args;
  ChildStream out = ChildStream::null();
  ChildStream err = ChildStream::null();
  std::optional<std::filesystem::path> working_dir;
  const std::vector<std::string>* environment = nullptr;  // "NAME=value" entries; ours when null
};

// Starts the child and returns its process ID; the error is the system's text.
// A platform layer that keeps its own process table hears of every child.
Result<pid_t> spawn_child(const SpawnRequest& request);

}  // namespace halvane::process

// Provided by a platform layer that keeps its own table of the machine's
// processes (the Windows stand-in does; absent elsewhere): told of each child
// as soon as it runs, with the path it was started from.
extern "C" void halvane_platform_child_started(int pid, const char* executable)
    __attribute__((weak));
