/*
 * Reads figures about processes from /proc. Each call opens its files anew and keeps no state, so
 * results are snapshots, and a process that ends meanwhile shows up as a failed open or read.
 * process_tree() returns at least `root`, even when that process is gone.
 */
#include "testing/support/proc_stats.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace halvane::testing {
namespace {

std::filesystem::path proc_dir(pid_t pid) { return std::filesystem::path("/proc") / std::to_string(pid); }

// Gives -1 only when the folder cannot be opened; an error later ends the loop and returns the
// entries counted so far.
long entries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return -1;
  long count = 0;
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) ++count;
  return count;
}

}  // namespace

long resident_kib(pid_t pid) {
  std::ifstream status(proc_dir(pid) / "status");
  for (std::string line; std::getline(status, line);) {
    // Six is the length of the label. strtol skips the blanks after it and stops at the unit, so
    // "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string process_name(pid_t pid) {
  std::ifstream comm(proc_dir(pid) / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

double processor_seconds(pid_t pid) {
  std::ifstream stat(proc_dir(pid) / "stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The fields after the command name: state is the 3rd field, utime and stime the 14th and 15th.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long long user = 0, system = 0;
  // The eleven starred conversions read and drop fields 3 to 13 and do not count in the result, so
  // 2 means that both times were read.
  if (std::sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                  &system) != 2) {
    return -1;
  }
  // Both times are in clock ticks: 250 ticks at 100 per second are 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long thread_count(pid_t pid) { return entries(proc_dir(pid) / "task"); }
long descriptor_count(pid_t pid) { return entries(proc_dir(pid) / "fd"); }

std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is left out.
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may hold spaces and parentheses: the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree{root};
  // The list grows while it is walked, hence an index, which push_back cannot invalidate. With
  // root 10, 20 a child of 10 and 30 a child of 20, it becomes {10}, {10, 20}, {10, 20, 30}.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

}  // namespace halvane::testing
