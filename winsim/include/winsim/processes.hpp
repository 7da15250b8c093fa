#pragma once
// Real processes of this machine, and those the stand-ins started, recorded
// in <state>/processes.json with the Windows image name they run as.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/store.hpp"

namespace winsim {

// The kernel's start time of `pid` (clock ticks since boot); nullopt when the
// process is gone or has exited and awaits reaping.
std::optional<std::uint64_t> process_start_time(int pid);
// When `pid` was created, as the Windows process table gives it (100-ns intervals
// since 1601-01-01 UTC); 0 when the process is gone.
std::uint64_t process_create_time(int pid);
// True while `pid` still names the process that started at `start_time`.
bool process_alive(int pid, std::uint64_t start_time);

// Records a live process started by a stand-in; tasklist lists it as `image_name`.
Outcome<void> record_process(int pid, std::string_view image_name);
// The recorded processes that still run: pid -> image name.
std::map<int, std::string> recorded_image_names();
// The name Windows lists a program under: its file name, with ".exe" when it
// has no extension.
std::string windows_image_name(std::string_view program);

// One row of the process table the Windows API shows.
struct ProcessEntry {
  int pid = 0;
  int parent_pid = 0;  // 0 when unknown
  std::string image_name;
  std::uint64_t create_time = 0;  // 100-ns intervals since 1601-01-01 UTC; 0 when unknown
};

// Which processes a table holds.
enum class TableScope {
  // The processes the stand-ins started: the recorded ones, the calling process,
  // and every process descended from one of these. What taskkill may end.
  Started,
  // Those, and the processes started with this state folder in their environment
  // (where the caller may read it), with their descendants: everything of this
  // machine that NtQuerySystemInformation lists, as Windows lists every process
  // to every account.
  Listed,
};

// The process table as this state folder's machine sees it (under their
// recorded names, else their file names), ordered by pid. A recorded process
// stays in the table when its parent ends; an unrecorded one is seen only
// through a living ancestor. Processes of other state folders and the rest of
// the host stay invisible.
std::vector<ProcessEntry> process_table(TableScope scope);

}  // namespace winsim
