#pragma once
// Orders the starts and stops of one tunnel engine, so that a stop answered as
// done is never undone by a start that was still on its way.
//
// A start takes a ticket when it is accepted; a stop withdraws every ticket
// taken before it. A start changes the machine (tunnel, firewall, reconnect
// manager) only while it holds the engine's turn and its ticket stands, and
// ends as cancelled once its ticket is withdrawn. Starts and stops hold the
// turn one at a time, in the order they asked for it. A stop withdraws the
// tickets first and takes the turn after, so it finds, and tears down,
// whatever a start that it overtook had done already.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/mutex.hpp"
#include "base/async/watch.hpp"

namespace halvane::daemon {

class StartGate {
 public:
  struct Ticket {
    std::uint64_t stops = 0;  // the stops made before it was taken
    bool operator==(const Ticket&) const = default;
  };

  StartGate() = default;
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // The ticket of a start accepted now.
  Ticket ticket() const;
  // Whether no stop has come since `ticket` was taken.
  bool stands(Ticket ticket) const;
  // Ends once `ticket` is withdrawn, and never while it stands: raced against
  // a wait that changes nothing, it ends that wait at a stop. Cancellable.
  asio::awaitable<void> withdrawn(Ticket ticket) const;

  // Runs `change`, which must not wait, only while `ticket` stands; no stop
  // comes in between. Whether it ran.
  template <class Change>
  bool if_standing(Ticket ticket, Change&& change);
  // As `if_standing`, and records that the tunnel of `ticket` came up.
  template <class Change>
  bool mark_up(Ticket ticket, Change&& change);
  // Runs `change`, which must not wait, unless a stop has come since the
  // tunnel last came up. Whether it ran.
  template <class Change>
  bool if_up(Change&& change);
  // The ticket under which a reconnect may restore the tunnel: none once a
  // stop has come since the tunnel last came up.
  std::optional<Ticket> restore_ticket() const;

  // Withdraws every ticket taken so far, then runs `change`, which must not
  // wait, before any start can check its ticket again.
  template <class Change>
  void withdraw(Change&& change);

  // The engine's turn, held by a start or a stop while it changes the machine.
  asio::awaitable<async::AsyncMutex::Guard> turn();

 private:
  void announce_stop(std::uint64_t stops) const;

  mutable std::mutex mutex_;  // guards the two fields below and runs the changes
  std::uint64_t stops_ = 0;
  bool stopped_since_up_ = false;
  const async::Watch<std::uint64_t> stop_count_{0};
  async::AsyncMutex turn_;
};

template <class Change>
bool StartGate::if_standing(Ticket ticket, Change&& change) {
  std::lock_guard lock(mutex_);
  if (ticket.stops != stops_) return false;
  std::forward<Change>(change)();
  return true;
}

template <class Change>
bool StartGate::mark_up(Ticket ticket, Change&& change) {
  std::lock_guard lock(mutex_);
  if (ticket.stops != stops_) return false;
  stopped_since_up_ = false;
  std::forward<Change>(change)();
  return true;
}

template <class Change>
bool StartGate::if_up(Change&& change) {
  std::lock_guard lock(mutex_);
  if (stopped_since_up_) return false;
  std::forward<Change>(change)();
  return true;
}

template <class Change>
void StartGate::withdraw(Change&& change) {
  std::uint64_t stops = 0;
  {
    std::lock_guard lock(mutex_);
    stops = ++stops_;
    stopped_since_up_ = true;
    std::forward<Change>(change)();
  }
  announce_stop(stops);
}

}  // namespace halvane::daemon
