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

}  // namespace halvane::testing
