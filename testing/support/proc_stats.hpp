#pragma once
// What /proc tells about a running process, for benchmarks and load runs.

#include <sys/types.h>

#include <string>
#include <vector>

namespace halvane::testing {

// The name the kernel gives the process (/proc/<pid>/comm, cut to 15 characters); empty when it
// is gone.
std::string process_name(pid_t pid);
// Resident memory (VmRSS) in KiB; -1 when the process is gone.
long resident_kib(pid_t pid);
// Processor time used so far, user and system, in seconds; -1 when the process is gone.
double processor_seconds(pid_t pid);
// Threads (/proc/<pid>/task) and open descriptors (/proc/<pid>/fd); -1 when unreadable.
long thread_count(pid_t pid);
long descriptor_count(pid_t pid);
// Every process whose parent chain leads to `root`, `root` first, by the parent links in /proc.
std::vector<pid_t> process_tree(pid_t root);

}  // namespace halvane::testing
