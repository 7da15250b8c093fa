#pragma once
// Real processes of this machine, and those the stand-ins started, recorded
// in <state>/processes.json with the Windows image name they run as.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "winsim/store.hpp"

namespace winsim {

// The kernel's start time of `pid` (clock ticks since boot); nullopt when the
// process is gone or has exited and awaits reaping.
std::optional<std::uint64_t> process_start_time(int pid);
// True while `pid` still names the process that started at `start_time`.
bool process_alive(int pid, std::uint64_t start_time);

// Records a live process started by a stand-in; tasklist lists it as `image_name`.
Outcome<void> record_process(int pid, std::string_view image_name);
// The recorded processes that still run: pid -> image name.
std::map<int, std::string> recorded_image_names();

}  // namespace winsim
