/*
 * Compares only the text with the last message, not its level or target.
 */
#include "base/log_repeats.hpp"

namespace halvane::log {

void RepeatFilter::write(Level level, std::string_view target, std::string message) {
  bool repeated = false;
  {
    std::lock_guard lock(mutex_);
    repeated = last_ == message;
    if (!repeated) last_ = message;
  }
  // A level already ranked beyond Debug keeps its own rank. The lock is released by now, so other
  // threads don't wait for the output.
  const Level shown = repeated ? std::max(level, Level::Debug) : level;
  if (enabled(shown, target)) log::write(shown, target, std::move(message));
}

void RepeatFilter::reset() {
  std::lock_guard lock(mutex_);
  last_.reset();
}

}  // namespace halvane::log
