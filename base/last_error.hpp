#pragma once
// The text of a Windows error code (GetLastError and the like), for error values.

#include <cstdint>
#include <string>

namespace halvane {

// The system's message for `code`, without its line end, or "error N" when it has none.
std::string windows_error_text(std::uint32_t code);

// The text of the calling thread's last error.
std::string last_error_text();

}  // namespace halvane
