#pragma once
// The reconnect manager of one tunnel engine. It receives triggers (a tunnel was
// lost, came up, was stopped by the user), and while the tunnel counts as up it
// answers a loss with a back-off run: wait for connectivity (the offline gate),
// wait the current delay, call the reconnect callback under a time-out, and
// repeat until the callback succeeds or the attempts run out (`Failed`).
//
// Shared by reference counting between the control service, the engines'
// forwarders, the command-line watcher and the loop task. No operation holds a
// lock across a wait, a probe or the callback, and none reports an error.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/clock.hpp"
#include "base/async/watch.hpp"
#include "network/reconnect/connectivity_probe.hpp"
#include "network/reconnect/reconnect_types.hpp"

namespace halvane::daemon {

namespace detail {
struct ReconnectCore;

// A trigger with the number of times the tunnel had come up when it was raised.
struct TriggerEvent {
  ReconnectTrigger trigger;
  std::uint64_t connections;
};
}  // namespace detail

// Restarts the engine from the start configuration kept in memory; true when the
// tunnel is up again. Each call is limited to `attempt_timeout` and cancelled
// (dropped) when it runs longer.
using ReconnectCallback = std::function<asio::awaitable<bool>()>;

// What the manager waits and probes with; tests give a TestClock and a probe of their own.
struct ReconnectEnvironment {
  async::Clock* clock = &async::system_clock();
  ConnectivityProbe probe = tcp_connect_probe();
};

class ReconnectManager {
 public:
  // Room for triggers that wait while a back-off run is in progress.
  static constexpr std::size_t kTriggerCapacity = 32;
  static constexpr std::uint16_t kProbePort = 443;
  // Longest time one connectivity probe may take.
  static constexpr std::chrono::seconds kProbeTimeout{2};

  // Use new_reconnect_manager.
  ReconnectManager(ReconnectConfig config, ReconnectEnvironment environment);
  ReconnectManager(const ReconnectManager&) = delete;
  ReconnectManager& operator=(const ReconnectManager&) = delete;

  // Replaces the probe list: one endpoint per address on port 443, in order.
  void set_probe_endpoints(const std::vector<asio::ip::address>& addresses);
  // Appends the endpoint unless an equal one is in the list already.
  void add_probe_endpoint(const asio::ip::tcp::endpoint& endpoint);
  std::vector<asio::ip::tcp::endpoint> probe_endpoints() const;
  // Replaces the stored callback; an empty function removes it.
  void set_reconnect_callback(ReconnectCallback callback);

  // The loop; run it once per manager as a task of its own. Returns at once when
  // the configuration is disabled, else when the manager is gone.
  asio::awaitable<void> run_reconnect_loop();
  // Sends the trigger to the loop; dropped when no loop listens.
  void trigger_reconnect(ReconnectTrigger trigger);

  // Counter 0, delay back to the initial one, state Connected, then the trigger Connected.
  void notify_reconnect_connected();
  // State UserDisconnected, then the trigger UserDisconnect. A back-off run in
  // progress ends after its current probe, wait or attempt, without publishing.
  void notify_user_disconnect();
  // Counter 0, delay back to the initial one, state Idle; no trigger.
  void reset_reconnect();

  ReconnectState reconnect_state() const;
  // Publishes the state; every subscriber wakes, even for a value equal to the old one.
  void set_reconnect_state(ReconnectState state);
  // Whether a lost tunnel may start a back-off run: the state is Idle or Connected.
  bool can_start_reconnect() const;

  // A copy of the receiver the manager keeps: it starts from the state version the
  // manager was built with, so any state published since counts as new to it.
  async::Watch<ReconnectState>::Receiver subscribe_state() const;
  // The receivers of the state alive now, the manager's own included.
  std::size_t state_receiver_count() const;
  // The number of the last failed attempt of the current run.
  std::uint32_t attempt_count() const;
  async::Clock::Duration current_delay() const;
  const ReconnectConfig& config() const;

 private:
  std::shared_ptr<detail::ReconnectCore> core_;
  async::Broadcast<detail::TriggerEvent> triggers_;
};

std::shared_ptr<ReconnectManager> new_reconnect_manager(ReconnectConfig config,
                                                        ReconnectEnvironment environment = {});

}  // namespace halvane::daemon
