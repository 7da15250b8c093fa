/*
 * Hands out tickets that hold the count of stops so far, and checks them against the current count
 * under the mutex.
 */
#include "vpn/start_gate.hpp"

namespace halvane::daemon {

StartGate::Ticket StartGate::ticket() const {
  std::lock_guard lock(mutex_);
  return {stops_};
}

bool StartGate::stands(Ticket ticket) const {
  std::lock_guard lock(mutex_);
  // With two stops made, a ticket holds 2 and stands until the next withdraw raises the count to
  // 3.
  return ticket.stops == stops_;
}

asio::awaitable<void> StartGate::withdrawn(Ticket ticket) const {
  // Subscribed before the look, so that a stop made after it wakes the wait.
  auto stops = stop_count_.subscribe();
  // Each wake only leads to a new look; the count under the mutex decides.
  while (stands(ticket)) {
    if (!co_await stops.changed()) co_return;
  }
}

std::optional<StartGate::Ticket> StartGate::restore_ticket() const {
  std::lock_guard lock(mutex_);
  if (stopped_since_up_) return std::nullopt;
  return Ticket{stops_};
}

asio::awaitable<async::AsyncMutex::Guard> StartGate::turn() { return turn_.lock(); }

void StartGate::announce_stop(std::uint64_t stops) const { stop_count_.send(stops); }

}  // namespace halvane::daemon
