/*
 * Turns SIGINT into the completion of an awaited asio operation, so start() has to succeed before
 * next() has a signal to wait for.
 */
#include "platform/console_interrupts.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <tuple>

namespace halvane::daemon {

struct ConsoleInterrupts::State {
  explicit State(const asio::any_io_executor& executor) : signals(executor) {}
  asio::signal_set signals;
};

ConsoleInterrupts::ConsoleInterrupts(const asio::any_io_executor& executor)
    : state_(std::make_unique<State>(executor)) {}

ConsoleInterrupts::~ConsoleInterrupts() = default;

Status ConsoleInterrupts::start() {
  asio::error_code ec;
  state_->signals.add(SIGINT, ec);
  if (ec) return fail("Failed to install Ctrl+C handler", ec.message());
  return {};
}

asio::awaitable<bool> ConsoleInterrupts::next() {
  const auto waited = co_await state_->signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // as_tuple delivers the error code as the first element instead of throwing it, so a cancelled
  // wait yields false here.
  co_return !std::get<0>(waited);
}

// The setting is process-wide; a write to a closed pipe then returns EPIPE.
void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace halvane::daemon
