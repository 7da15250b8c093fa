#pragma once
// Whether a recorded PID still belongs to a running copy of the daemon.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::daemon {

struct TaskRow {
  std::string image_name;
  std::uint32_t pid;
};

// The rows of `tasklist /NH` table output; the PID is read from its own
// column, never searched for as a substring.
std::optional<TaskRow> find_task_row(std::string_view tasklist_output, std::uint32_t pid);

// True when `image_name` names the same program as this process's own image
// (ignoring ASCII case and an ".exe" suffix, allowing for tasklist cutting long
// names to 25 characters).
bool is_own_image(std::string_view image_name);

// Asks `tasklist /FI "PID eq <pid>" /NH` whether `pid` is alive and runs the
// daemon's own image. This process itself never counts, and a tool that cannot
// be run means "not running" (a reused PID must never block a start).
bool is_other_daemon_running(std::uint32_t pid);

}  // namespace halvane::daemon
