#pragma once
// Starting a child process: an argument list (never a shell), standard input
// from the null device, and nothing of ours inherited but the handles named
// here. On Linux the child's signals are back at their defaults; on Windows the
// child joins the daemon's job, so it ends when the daemon ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/native_handle.hpp"

namespace halvane::process {

// Where one of the child's output streams goes.
struct ChildStream {
  enum class Kind { Null, Inherit, Handle };
  static ChildStream null() { return {Kind::Null, invalid_native_handle()}; }
  static ChildStream inherit() { return {Kind::Inherit, invalid_native_handle()}; }
  // The write end of a pipe (or any handle) that stays the caller's.
  static ChildStream to(NativeHandle handle) { return {Kind::Handle, handle}; }

  Kind kind;
  NativeHandle handle;
};

struct SpawnRequest {
  std::filesystem::path executable;  // started as given, never searched on PATH
  std::string argv0;                 // the program name the child sees
  std::vector<std::string> args;
  ChildStream out = ChildStream::null();
  ChildStream err = ChildStream::null();
  std::optional<std::filesystem::path> working_dir;
  const std::vector<std::string>* environment = nullptr;  // "NAME=value" entries; ours when null
  bool hide_window = false;  // Windows: no console window for the child
};

// A started child: its process ID and a handle that watches it (a pidfd on
// Linux, the process handle on Windows), which becomes ready when it exits.
// On Linux the child must still be reaped by its ID.
struct SpawnedChild {
  std::uint32_t pid = 0;
  UniqueHandle process;
};

// The exit code of a child that was ended at once: 128 + SIGKILL, as Linux
// reports it; on Windows the child is terminated with this code.
constexpr int kKilledExitCode = 128 + 9;

// Starts the child; the error is the system's text.
Result<SpawnedChild> spawn_child(const SpawnRequest& request);

}  // namespace halvane::process
