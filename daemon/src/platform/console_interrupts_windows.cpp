/*
 * Carries console control events from a system thread to a coroutine that waits on an asio
 * channel. A process-wide pointer, guarded by a mutex, names the one channel that receives them.
 * start() publishes the pointer and then installs the handler, the handler posts into the channel,
 * next() takes events out, and the destructor withdraws both.
 */
#include "platform/console_interrupts.hpp"

#include <windows.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <tuple>

namespace halvane::daemon {
namespace {

// Carries the console event (CTRL_C_EVENT, CTRL_BREAK_EVENT).
using InterruptChannel = asio::experimental::concurrent_channel<void(asio::error_code, DWORD)>;

// The console's control handler runs on a thread the system starts for each
// event; it hands Ctrl+C and Ctrl+Break to the watcher that is listening, if any.
std::mutex listener_mutex;
InterruptChannel* listener = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  // FALSE passes the event to the next handler, so close, logoff and shutdown events keep their
  // usual handling.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const std::lock_guard lock(listener_mutex);
  if (listener == nullptr) return FALSE;
  (void)listener->try_send(asio::error_code{}, event);
  return TRUE;
}

}  // namespace

struct ConsoleInterrupts::State {
  explicit State(const asio::any_io_executor& executor) : channel(executor, 4) {}
  InterruptChannel channel;
  // Set last in start(), so a watcher whose start failed never clears a listener that belongs to
  // another.
  bool installed = false;
};

ConsoleInterrupts::ConsoleInterrupts(const asio::any_io_executor& executor)
    : state_(std::make_unique<State>(executor)) {}

ConsoleInterrupts::~ConsoleInterrupts() {
  if (!state_->installed) return;
  (void)SetConsoleCtrlHandler(on_console_event, FALSE);
  // Waits for a handler call that is still posting; the channel is destroyed after this body.
  const std::lock_guard lock(listener_mutex);
  listener = nullptr;
}

Status ConsoleInterrupts::start() {
  {
    const std::lock_guard lock(listener_mutex);
    if (listener != nullptr) return fail("Failed to install Ctrl+C handler", "another watcher is listening");
    listener = &state_->channel;
  }
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    const std::lock_guard lock(listener_mutex);
    listener = nullptr;
    return fail("Failed to install Ctrl+C handler", "SetConsoleCtrlHandler failed with " + std::to_string(GetLastError()));
  }
  state_->installed = true;
  return {};
}

asio::awaitable<bool> ConsoleInterrupts::next() {
  const auto received = co_await state_->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  co_return !std::get<0>(received);
}

void ignore_broken_pipe() {}

}  // namespace halvane::daemon
