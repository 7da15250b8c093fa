/*
 * Turns an errno value into its message followed by the number.
 */
#include "base/fs.hpp"

#include <cstring>

#include <fmt/format.h>

namespace halvane::fs {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace halvane::fs
