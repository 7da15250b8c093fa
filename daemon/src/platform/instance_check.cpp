/*
 * Decides whether a PID is alive and runs the same program as this process, by having tasklist
 * list that PID and reading its fixed-width table. is_other_daemon_running drives the check: it
 * runs the tool, lets find_task_row pick the row whose PID column matches, and passes that row's
 * image name to is_own_image. Nothing is kept between calls, and a failed tool, a missing row or a
 * foreign name each end in false.
 */
#include "platform/instance_check.hpp"

#include <charconv>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/process_id.hpp"

namespace halvane::daemon {
namespace {

// Column layout of tasklist's table: image name in 25 columns, a space, the
// PID right-aligned in 8 columns.
constexpr size_t kImageWidth = 25;
constexpr size_t kPidColumn = 26;
constexpr size_t kPidWidth = 8;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view text) {
  std::string lower;
  for (const char c : text) lower += ascii_lower(c);
  return lower;
}

}  // namespace

std::optional<TaskRow> find_task_row(std::string_view output, std::uint32_t pid) {
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // The whole PID field needs 26 + 8 = 34 bytes. Skipping shorter lines, blank ones included,
    // also keeps substr from throwing on an offset past the end.
    if (line.size() < kPidColumn + kPidWidth) continue;
    const std::string_view pid_text = trim(line.substr(kPidColumn, kPidWidth));
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), value);
    // from_chars stops at the first non-digit, so "12ab" would pass as 12 if ptr did not have to
    // reach the end.
    if (ec != std::errc() || ptr != pid_text.data() + pid_text.size() || pid_text.empty()) continue;
    if (value == pid) return TaskRow{std::string(trim(line.substr(0, kImageWidth))), value};
  }
  return std::nullopt;
}

bool is_own_image(std::string_view image_name) {
  const std::string own = lower_text(paths::current_executable().filename().string());
  if (own.empty()) return false;
  const std::string row = lower_text(image_name);
  for (const std::string& candidate : {own, own.ends_with(".exe") ? own : own + ".exe"}) {
    if (row == candidate) return true;
    // A row name of exactly 25 characters may have been cut, so a longer candidate matches on its
    // first 25.
    if (row.size() == kImageWidth && candidate.size() > kImageWidth && candidate.starts_with(row)) return true;
  }
  return false;
}

bool is_other_daemon_running(std::uint32_t pid) {
  if (pid == process::current_process_id()) return false;
  auto out = process::run({.program = "tasklist", .args = {"/FI", "PID eq " + std::to_string(pid), "/NH"}});
  if (!out) return false;
  if (out->stdout_bytes.find("No tasks") != std::string::npos) return false;
  const auto row = find_task_row(out->stdout_bytes, pid);
  return row && is_own_image(row->image_name);
}

}  // namespace halvane::daemon
