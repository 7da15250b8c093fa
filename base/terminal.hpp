#pragma once
// Standard output as the log's console sink writes to it, and the UTC calendar
// time of the log's stamps: the parts of logging that each operating system
// offers in its own way.

#include <ctime>
#include <string_view>

namespace halvane::terminal {

// True when standard output is a terminal that shows ANSI colour sequences. A
// Windows console is switched to virtual-terminal processing first; one that
// refuses it shows no colour.
bool stdout_shows_colour();

// Writes all of `bytes` to standard output, going on after an interruption or
// a partial write. False when the output is gone (its reader has ended).
bool write_stdout(std::string_view bytes);

// `time` as calendar time in UTC.
std::tm utc_calendar(std::time_t time);

}  // namespace halvane::terminal
