#pragma once
// How the reconnect modules write durations and paths into their log lines.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvane::daemon {

// "2s", "1.5s", "250ms", "12µs", "0ns": whole seconds with their fraction when at
// least one second, else the largest smaller unit that is not zero; trailing
// zeros of the fraction are dropped.
std::string duration_text(std::chrono::nanoseconds duration);


}  // namespace halvane::daemon
