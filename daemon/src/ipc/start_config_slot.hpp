#pragma once
// The last successful start configuration of one engine, shared by the start
// handlers (which replace it) and the engine's reconnect action (which copies
// it). Every access holds the lock only for the copy, never across a wait.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/mutex.hpp"

namespace halvane::daemon {

template <class Config>
class StartConfigSlot {
 public:
  // A copy of the kept configuration; none before the first successful start.
  asio::awaitable<std::optional<Config>> read() const {
    auto locked = co_await value_.lock();
    co_return *locked;
  }
  // Replaces the kept configuration.
  asio::awaitable<void> write(Config config) {
    auto locked = co_await value_.lock();
    *locked = std::move(config);
  }

 private:
  mutable async::AsyncMutexed<std::optional<Config>> value_;
};

template <class Config>
using SharedStartConfigSlot = std::shared_ptr<StartConfigSlot<Config>>;

}  // namespace halvane::daemon
