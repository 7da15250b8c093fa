#pragma once
// Failures that a test asks for in <state>/faults.json, one entry per call name:
//   {"SetServiceStatus": {"nth": 1, "error": 5, "times": 1}}
// Every call of a stand-in API function (by its Windows name) or tool command
// ("sc start", "tasklist") counts itself in the entry's "calls"; calls number
// nth .. nth+times-1 fail with "error" (times 0: every call from nth on).
// The entry "*" counts every call of every name. An entry with "pause": true
// instead stops the call it matches: the process announces "<pid> <call>" on
// the FIFO <state>/pause.fifo (created by the test) and then waits there
// until it is killed, so a test can end a program at an exact step. An entry
// with "delay_ms" makes the calls it matches wait that long first (outside the
// state's lock), then fail with "error" when it has one, else go on.

#include <cstdint>
#include <optional>
#include <string_view>

namespace winsim {

inline constexpr std::string_view kAnyCall = "*";
inline constexpr std::string_view kPauseFifo = "pause.fifo";

// Counts one call of `call`; the Windows error code it must fail with, if any.
std::optional<std::uint32_t> injected_fault(std::string_view call);

}  // namespace winsim
