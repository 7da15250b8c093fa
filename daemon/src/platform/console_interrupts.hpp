#pragma once
// The console's interrupts (Ctrl+C) as each operating system delivers them: a
// SIGINT on Linux, a console control event (Ctrl+C, Ctrl+Break) on Windows.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>

#include "base/error.hpp"

namespace halvane::daemon {

class ConsoleInterrupts {
 public:
  explicit ConsoleInterrupts(const asio::any_io_executor& executor);
  ~ConsoleInterrupts();
  ConsoleInterrupts(const ConsoleInterrupts&) = delete;
  ConsoleInterrupts& operator=(const ConsoleInterrupts&) = delete;

  // Takes the interrupts from the default handling (which ends the process)
  // until this object is destroyed.
  Status start();

  // Waits for the next interrupt: true when one came, false when the wait
  // was cancelled (the runtime is ending).
  asio::awaitable<bool> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A write to an output whose reader has ended fails instead of ending the
// process (SIGPIPE on Linux; Windows has no such signal).
void ignore_broken_pipe();

}  // namespace halvane::daemon
