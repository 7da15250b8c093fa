#pragma once
// The environment a benchmark's daemon inherits.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace halvane::testing {

// Creates a private root under /tmp with the stand-in's state, program-data
// and local-app-data folders, and points the process environment at it: the
// stand-in tools of `bin` first on PATH, warnings-only logging without colour,
// crash reports to a closed local port. Returns the root; the caller removes it.
std::filesystem::path prepare_daemon_environment(const std::filesystem::path& bin);

// Waits until the daemon `pid`, started in that environment, has written its
// token file under `root`, and returns the token; nullopt when the daemon ended first.
std::optional<std::string> wait_for_daemon_token(const std::filesystem::path& root, pid_t pid);

struct BenchDaemon {
  pid_t pid = -1;
  std::string token;
};

// Starts `bin`/halvanevpn-daemon in that environment (its output to the null
// device when `quiet`) and waits for its token; nullopt when it ended first.
std::optional<BenchDaemon> start_bench_daemon(const std::filesystem::path& bin, const std::filesystem::path& root,
                                              bool quiet);

}  // namespace halvane::testing
