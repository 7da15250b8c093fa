#pragma once
// Failures that a test asks for in <state>/faults.json, one entry per call name:
//   {"SetServiceStatus": {"nth": 1, "error": 5, "times": 1}}
// Every call of a stand-in API function (by its Windows name) or tool command
// ("sc start", "tasklist") counts itself in the entry's "calls"; calls number
// nth .. nth+times-1 fail with "error" (times 0: every call from nth on).

#include <cstdint>
#include <optional>
#include <string_view>

namespace winsim {

// Counts one call of `call`; the Windows error code it must fail with, if any.
std::optional<std::uint32_t> injected_fault(std::string_view call);

}  // namespace winsim
