#pragma once
// One process as the system's process table shows it to any account: its image name and when it
// was created. Opening the process itself is not needed, which a standard user may not do to a
// process of another account.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace halvane::gui {

struct ProcessListing {
  std::string image_name;  // the file name of its executable, e.g. "halvanevpn-daemon.exe"
  std::uint64_t created = 0;  // 100-ns intervals since 1601-01-01 UTC
};

// The listing of process `pid`; none when no such process runs. Fails when the table cannot be read.
Result<std::optional<ProcessListing>> find_process(std::uint32_t pid);

}  // namespace halvane::gui
