/*
 * Shows Linux processes as the process table of the simulated Windows machine, from /proc and a
 * state file of recorded image names. A pid can be reused, so each record also holds the start
 * time, and it counts only while the running process with that pid has the same one. process_table
 * begins with the processes known to belong to the machine and follows parent links down to
 * everything they started.
 */
#include "winsim/processes.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "winerror.h"

namespace winsim {
namespace {

constexpr std::string_view kProcessesFile = "processes.json";
constexpr const char* kStateDirVariable = "HALVANE_WINSIM_DIR";
// Seconds from 1601-01-01 (the Windows epoch) to 1970-01-01.
constexpr std::uint64_t kWindowsEpochOffset = 11644473600;

struct StatFields {
  int parent_pid = 0;
  std::uint64_t start_time = 0;  // clock ticks since boot
};

// The fields of /proc/<pid>/stat that matter here; nullopt for a process that
// is gone or has exited and awaits reaping.
std::optional<StatFields> read_stat(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  StatFields result;
  fields >> state >> result.parent_pid;
  if (state == "Z" || state == "X") return std::nullopt;
  std::string skipped;
  // State and parent were fields 3 and 4. Skipping the 17 fields from 5 to 21 makes the next one
  // field 22, the start time.
  for (int field = 5; field < 22; ++field) fields >> skipped;  // pgrp .. itrealvalue
  if (!(fields >> result.start_time)) return std::nullopt;
  return result;
}

// The boot time of this machine in seconds since 1970.
std::uint64_t boot_time() {
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("btime ")) return std::stoull(line.substr(6));
  }
  return 0;
}

// Converts ticks since boot to units of 100 nanoseconds since 1601. At 100 ticks per second, 1234
// ticks are 12 whole seconds and 34 ticks, and the 34 become 3,400,000 units. Gives 0 when the
// boot time is unknown.
std::uint64_t windows_create_time(std::uint64_t start_ticks) {
  static const std::uint64_t boot = boot_time();
  static const auto ticks_per_second = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  if (boot == 0 || ticks_per_second == 0) return 0;
  const std::uint64_t seconds = boot + kWindowsEpochOffset + start_ticks / ticks_per_second;
  const std::uint64_t fraction = (start_ticks % ticks_per_second) * 10'000'000 / ticks_per_second;
  return seconds * 10'000'000 + fraction;
}

// Whether `pid` was started with `setting` ("HALVANE_WINSIM_DIR=<folder>") in its
// environment; false when its environment cannot be read.
bool started_with(int pid, const std::string& setting) {
  // Entries end with a NUL. They are compared whole, so a folder whose path merely begins the same
  // does not match.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry == setting) return true;
  }
  return false;
}

// The error code overload gives an empty name for a process that is gone or may not be inspected,
// where the other would throw.
std::string file_name_of(int pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

}  // namespace

std::optional<std::uint64_t> process_start_time(int pid) {
  const auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_time;
}

std::uint64_t process_create_time(int pid) {
  const auto stat = read_stat(pid);
  return stat ? windows_create_time(stat->start_time) : 0;
}

// An empty optional equals no number, so a process that has ended is not alive whatever start time
// is given.
bool process_alive(int pid, std::uint64_t start_time) { return process_start_time(pid) == start_time; }

// Fails for a process that is not running, since there would be no start time to tell it from a
// later one with the same pid.
Outcome<void> record_process(int pid, std::string_view image_name) {
  const auto start_time = process_start_time(pid);
  if (!start_time)
    return failure(ERROR_INVALID_PARAMETER, "process " + std::to_string(pid) + " is not running");
  return update_state(kProcessesFile, [&](Json& doc) -> Outcome<void> {
    // Every new record also clears out entries whose process has ended and keys that are not
    // numbers, so the file does not keep growing.
    for (auto it = doc.begin(); it != doc.end();) {
      int recorded = 0;
      const std::string& key = it.key();
      const bool numeric = std::from_chars(key.data(), key.data() + key.size(), recorded).ec == std::errc();
      const bool alive = numeric && it->is_object() && process_alive(recorded, it->value("start_time", 0ull));
      // key refers into the entry, so it must not be used after this line.
      it = alive ? std::next(it) : doc.erase(it);
    }
    // Replaces any record still held under this pid.
    doc[std::to_string(pid)] = {{"image_name", image_name}, {"start_time", *start_time}};
    return {};
  });
}

std::map<int, std::string> recorded_image_names() {
  std::map<int, std::string> names;
  auto doc = read_state(kProcessesFile);
  // A state file that cannot be read counts as no recorded names, so callers get a table with
  // plain file names instead of an error.
  if (!doc) return names;
  for (const auto& [key, entry] : doc->items()) {
    int pid = 0;
    if (std::from_chars(key.data(), key.data() + key.size(), pid).ec != std::errc() || !entry.is_object())
      continue;
    const auto name = entry.find("image_name");
    if (name == entry.end() || !name->is_string()) continue;
    if (process_alive(pid, entry.value("start_time", std::uint64_t{0})))
      names[pid] = name->get<std::string>();
  }
  return names;
}

// Accepts both kinds of slash. "/opt/x/tool" becomes "tool.exe", while "my.tool" stays as it is,
// because any dot counts as an extension.
std::string windows_image_name(std::string_view program) {
  const size_t slash = program.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? program : program.substr(slash + 1));
  return name.find('.') != std::string::npos ? name : name + ".exe";
}

std::vector<ProcessEntry> process_table(TableScope scope) {
  std::map<int, std::string> names = recorded_image_names();
  std::map<int, StatFields> stats;
  std::multimap<int, int> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    int pid = 0;
    const std::string name = entry.path().filename().string();
    // Skips what is not a process, such as "self" or "meminfo".
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const auto stat = read_stat(pid);
    if (!stat) continue;
    // The rest of the function works from this one reading, so parents, children and start times
    // belong together even if processes end meanwhile.
    stats[pid] = *stat;
    children.emplace(stat->parent_pid, pid);
  }
  // The machine's processes: the recorded ones, the caller, for a listing those
  // started with this state folder in their environment, and everything started
  // from one of them, from its first moment (before anyone records it) for as
  // long as its parent lives.
  std::vector<int> pending{static_cast<int>(getpid())};
  for (const auto& [pid, name] : names) pending.push_back(pid);
  const char* folder = std::getenv(kStateDirVariable);
  if (scope == TableScope::Listed && folder != nullptr) {
    const std::string setting = std::string(kStateDirVariable) + "=" + folder;
    for (const auto& [pid, stat] : stats) {
      if (started_with(pid, setting)) pending.push_back(pid);
    }
  }
  std::set<int> machine;
  // Follows children of children: if the caller 10 started 11 and 11 started 12, taking 10 adds
  // 11, and taking 11 adds 12.
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    // The same pid can be pending more than once, say as a recorded process and as a child. Only
    // its first insertion goes on to its children, so the loop ends. A recorded pid missing from
    // the reading is dropped.
    if (!stats.contains(pid) || !machine.insert(pid).second) continue;
    const auto [first, last] = children.equal_range(pid);
    for (auto child = first; child != last; ++child) pending.push_back(child->second);
  }
  std::vector<ProcessEntry> table;
  // The set is sorted, so the table comes out in rising pid order.
  for (const int pid : machine) {
    const StatFields& stat = stats.at(pid);
    const auto name = names.find(pid);
    // A recorded image name goes before the name of the Linux executable.
    table.push_back({pid, stat.parent_pid, name != names.end() ? name->second : file_name_of(pid),
                     windows_create_time(stat.start_time)});
  }
  return table;
}

}  // namespace winsim
