/*
 * Gets the process ID from getpid, which cannot fail.
 */
#include "base/process_id.hpp"

#include <unistd.h>

namespace halvane::process {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace halvane::process
