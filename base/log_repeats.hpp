#pragma once
// A condition that recurs (a service that stays unreachable, a missing rule met at every change)
// is said once at its level and again only when what it says changes; the repeats in between go
// out at debug level, so a debug log still has every one.

#include <mutex>
#include <optional>
#include <string>

#include "base/log.hpp"

namespace halvane::log {

class RepeatFilter {
 public:
  // Writes `message` at `level` when it differs from the last message written through this
  // filter (or after `reset`), else at debug level. Safe from any thread.
  void write(Level level, std::string_view target, std::string message);
  // The condition is over: its next occurrence is said at its level again.
  void reset();

 private:
  std::mutex mutex_;
  std::optional<std::string> last_;
};

}  // namespace halvane::log
