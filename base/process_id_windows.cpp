/*
 * Gets the process ID from the Windows API without conversion.
 */
#include "base/process_id.hpp"

#include <windows.h>

namespace halvane::process {

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace halvane::process
