/*
 * Keeps log records in one process-wide sink that is installed on first use. LogCapture objects
 * hold no records of their own: their calls go to that shared sink, so two objects alive at once
 * see the same list, and constructing or clearing one empties it for both.
 */
#include "testing/support/log_capture.hpp"

#include <algorithm>
#include <memory>

namespace halvane::testing {
namespace {

class CaptureSink : public log::Sink {
 public:
  void write(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.target), record.message});
  }
  // Returns a copy made under the lock, so a caller can walk the list while other threads go on
  // logging.
  std::vector<CapturedRecord> snapshot() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

CaptureSink& sink() {
  static const std::shared_ptr<CaptureSink> instance = [] {
    auto created = std::make_shared<CaptureSink>();
    (void)log::install(*log::Filter::parse("trace"), {created});
    return created;
  }();
  return *instance;
}

}  // namespace

LogCapture::LogCapture() { sink().clear(); }

std::vector<CapturedRecord> LogCapture::records() const { return sink().snapshot(); }

std::vector<std::string> LogCapture::messages(log::Level level) const {
  std::vector<std::string> out;
  for (const auto& r : records()) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

bool LogCapture::contains(log::Level level, const std::string& message) const {
  const auto list = messages(level);
  // Compares the whole text: part of a message does not match.
  return std::find(list.begin(), list.end(), message) != list.end();
}

void LogCapture::clear() { sink().clear(); }

}  // namespace halvane::testing
