#pragma once
// Why a receive on one of the kit's channels returned no value.

#include <cstdint>

namespace halvane::async {

// The receiver fell behind and lost `missed` values; it continues with the oldest kept one.
struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};

// Every sending side is gone and nothing is left to read.
struct Closed {
  bool operator==(const Closed&) const = default;
};

// Nothing to read right now (non-waiting receives only).
struct Empty {
  bool operator==(const Empty&) const = default;
};

}  // namespace halvane::async
