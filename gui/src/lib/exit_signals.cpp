/*
 * Registers both signals with asio and spawns a task that calls quit for the first one and merely
 * logs those that follow.
 */
#include "lib/exit_signals.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <memory>
#include <tuple>

#include "base/async/task.hpp"
#include "base/log.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kLog = "halvanevpn_lib::exit_signals";
}

void watch_exit_signals(const asio::any_io_executor& executor, std::function<void()> quit) {
  auto signals = std::make_unique<asio::signal_set>(executor);
  asio::error_code error;
  signals->add(SIGINT, error);
  if (!error) signals->add(SIGTERM, error);
  if (error) {
    log::error(kLog, "Failed to catch SIGINT and SIGTERM: {}", error.message());
    // Leaving here destroys the set, which also drops a SIGINT registration that had succeeded.
    return;
  }
  async::spawn(
      executor,
      [](std::unique_ptr<asio::signal_set> signals, std::function<void()> quit) -> asio::awaitable<void> {
        bool quitting = false;
        for (;;) {
          const auto [waited, number] =
              co_await signals->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
          // An error here means the wait was cancelled, and the task ends.
          if (waited) co_return;
          if (quitting) {
            log::info(kLog, "Received signal {} again, already quitting", number);
            continue;
          }
          log::info(kLog, "Received signal {}, quitting", number);
          quitting = true;
          quit();
        }
      }(std::move(signals), std::move(quit)),
      "exit signals");
}

}  // namespace halvane::gui
