#pragma once
// Whether a process is the daemon run in the console by an administrator, as any account can
// tell: the daemon names its process in its "run" folder (base/daemon_process_record.hpp), and
// only SYSTEM and the administrators may change that record or the folders it lies in.

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace halvane::gui {

// "<program data>\Halvane\run\daemon_process.json"
std::filesystem::path daemon_process_record_path();

// Succeeds when the record at `record` names process `pid` with its creation time and that
// process runs an executable of the file name of `expected`, and when neither the record nor
// any folder from the program-data folder (the record's third ancestor) down may be changed by
// anyone but SYSTEM and the administrators. Otherwise says why not.
Status is_recorded_daemon(std::uint32_t pid, const std::filesystem::path& record, const std::filesystem::path& expected);

}  // namespace halvane::gui
