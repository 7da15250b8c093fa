#pragma once
// Captures every log record of the test process (the filter passes all
// levels), so a test can assert on what was logged.

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace halvane::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  // Installs the capturing sink on first use and starts with an empty record list.
  LogCapture();

  std::vector<CapturedRecord> records() const;
  // Messages of the records at `level`, in order.
  std::vector<std::string> messages(log::Level level) const;
  bool contains(log::Level level, const std::string& message) const;
  void clear();
};

}  // namespace halvane::testing
