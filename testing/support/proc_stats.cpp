#include "testing/support/proc_stats.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace halvane::testing {
namespace {

std::filesystem::path proc_dir(pid_t pid) { return std::filesystem::path("/proc") / std::to_string(pid); }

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
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long thread_count(pid_t pid) { return entries(proc_dir(pid) / "task"); }
long descriptor_count(pid_t pid) { return entries(proc_dir(pid) / "fd"); }

}  // namespace halvane::testing
