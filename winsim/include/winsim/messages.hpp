#pragma once
// The system message texts of Windows error codes, as FormatMessage gives them.

#include <cstdint>
#include <string>

namespace winsim {

// The message for `code`, without a line end.
std::string system_message(std::uint32_t code);

}  // namespace winsim
