#pragma once
// The running process's own ID, as the operating system numbers processes.

#include <cstdint>

namespace halvane::process {

std::uint32_t current_process_id();

}  // namespace halvane::process
