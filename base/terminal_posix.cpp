/*
 * Writes straight to the standard output descriptor, past stdio's buffer, and converts times to
 * UTC.
 */
#include "base/terminal.hpp"

#include <unistd.h>

#include <cerrno>

namespace halvane::terminal {

bool stdout_shows_colour() { return ::isatty(STDOUT_FILENO) == 1; }

bool write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // If write takes 4 of 10 bytes, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::tm utc_calendar(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  return utc;
}

}  // namespace halvane::terminal
