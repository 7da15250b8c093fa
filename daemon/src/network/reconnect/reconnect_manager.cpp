/*
 * Runs one loop task that takes triggers from a channel and finishes the back-off run for one
 * before it looks at the next. The manager's methods write state and progress into the shared core
 * at once and then queue a trigger, so the loop and its callers can overlap. Two counters settle
 * that overlap: user_stops ends a run in progress, and connections lets the loop drop losses of an
 * earlier tunnel. The loop holds the core and not the manager, and triggers are acted on only
 * while run_reconnect_loop is running.
 */
#include "network/reconnect/reconnect_manager.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "network/log_text.hpp"

namespace halvane::daemon {

namespace {
constexpr std::string_view kTarget = "halvane_daemon::network::reconnect";
}

namespace detail {

// Everything the loop task shares with the manager's handles. The trigger
// channel's sending side stays with the manager, so the channel closes, and the
// loop ends, when the manager is gone.
struct ReconnectCore {
  // The parameter `config` has been moved from by the time `delay` is set, hence this->config. The
  // clock is held by reference and must outlive the core.
  ReconnectCore(ReconnectConfig config, ReconnectEnvironment environment)
      : config(std::move(config)),
        clock(*environment.clock),
        probe(std::move(environment.probe)),
        state(ReconnectState::idle()),
        kept(state.subscribe()),
        delay(this->config.initial_delay) {}

  ReconnectState::Kind kind() const { return state.borrow().kind; }
  void publish(ReconnectState next) const { state.send(next); }

  async::Clock::Duration current_delay() const {
    std::lock_guard lock(mutex);
    return delay;
  }
  void set_delay(async::Clock::Duration next) {
    std::lock_guard lock(mutex);
    delay = next;
  }
  // Counter 0 and the initial delay: a fresh run starts from the beginning.
  void restart_progress() {
    attempts.store(0);
    set_delay(config.initial_delay);
  }
  // The tunnel is up: a loss raised before this moment is about an older tunnel.
  void mark_connected() { connections.fetch_add(1); }
  // Whether the user has stopped the tunnel since `stops` was read. The state
  // alone cannot tell: a run's own waiting state may have replaced UserDisconnected.
  bool user_stopped_since(std::uint64_t stops) const {
    return kind() == ReconnectState::Kind::UserDisconnected || user_stops.load() != stops;
  }

  const ReconnectConfig config;
  async::Clock& clock;
  const ConnectivityProbe probe;
  const async::Watch<ReconnectState> state;
  const async::Watch<ReconnectState>::Receiver kept;  // the manager's own subscription
  // Failed attempts so far. It outlives a run: a run that ends early leaves it, and the delay,
  // until restart_progress.
  std::atomic<std::uint32_t> attempts{0};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> user_stops{0};  // counts notify_user_disconnect

  mutable std::mutex mutex;  // guards the three fields below, each for one copy or one replacement
  async::Clock::Duration delay;
  ReconnectCallback callback;
  std::vector<asio::ip::tcp::endpoint> probes;
};

}  // namespace detail

namespace {

using detail::ReconnectCore;
using detail::TriggerEvent;
using Kind = ReconnectState::Kind;

std::string limit_text(std::uint32_t max_attempts) {
  return max_attempts == 0 ? std::string("∞") : std::to_string(max_attempts);
}

// Fractions of a second are cut off, so 1.5 s is published as 1; a negative delay counts as 0.
std::uint64_t whole_seconds(async::Clock::Duration delay) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
}

// The next delay: `delay` times the multiplier (on seconds as a float), at most `max_delay`.
async::Clock::Duration grown(const ReconnectConfig& config, async::Clock::Duration delay) {
  const double next = std::chrono::duration<double>(delay).count() * config.backoff_multiplier;
  const double cap = std::chrono::duration<double>(config.max_delay).count();
  // Written as a negation so that a NaN product also ends at the cap. It also keeps huge values
  // away from the cast below. With multiplier 2 and a cap of 60 s, 8 s grows to 16 s, and 32 s
  // gives 64 and so 60 s.
  if (!(next < cap)) return config.max_delay;
  return std::chrono::duration_cast<async::Clock::Duration>(
      std::chrono::duration<double>(std::max(next, 0.0)));
}

// The offline gate: true when a probe endpoint answers or none is configured.
asio::awaitable<bool> online(ReconnectCore& core) {
  std::vector<asio::ip::tcp::endpoint> probes;
  {
    // The list is copied so that the lock is not held while probing; a list set meanwhile counts
    // from the next gate on.
    std::lock_guard lock(core.mutex);
    probes = core.probes;
  }
  if (probes.empty()) {
    log::debug(kTarget, "No reconnect probe endpoints configured; skipping offline gate");
    co_return true;
  }
  // One probe after another, so three silent endpoints hold the gate for 6 s. A time-out gives no
  // value and counts like false.
  for (const auto& endpoint : probes) {
    std::optional<bool> reached =
        co_await core.clock.timeout(ReconnectManager::kProbeTimeout, core.probe(endpoint));
    if (reached && *reached) co_return true;
  }
  co_return false;
}

asio::awaitable<void> reconnect_with_backoff(ReconnectCore& core) {
  ReconnectCallback callback;
  {
    // The whole run uses this copy; a callback set meanwhile takes effect with the next run.
    std::lock_guard lock(core.mutex);
    callback = core.callback;
  }
  if (!callback) {
    log::warn(kTarget, "No reconnect callback set");
    co_return;
  }
  const std::string limit = limit_text(core.config.max_attempts);
  // A stop may land during any wait of the run (a probe, a back-off, an
  // attempt); the run looks after each one and ends.
  const std::uint64_t stops = core.user_stops.load();
  bool offline = false;
  for (;;) {
    if (core.user_stopped_since(stops)) {
      log::debug(kTarget, "User disconnected, stopping reconnect loop");
      co_return;
    }
    const async::Clock::Duration delay = core.current_delay();
    const bool reachable = co_await online(core);
    if (core.user_stopped_since(stops)) {
      log::debug(kTarget, "User disconnected, stopping reconnect loop");
      co_return;
    }
    // An offline round grows the delay but leaves the attempt counter alone, so an outage uses up
    // no attempts. After the sleep the gate is asked again from the top.
    if (!reachable) {
      offline = true;
      log::info(kTarget, "No internet connectivity detected, delaying reconnect attempts by {}",
                duration_text(delay));
      core.publish(ReconnectState::waiting(core.attempts.load() + 1, whole_seconds(delay)));
      co_await core.clock.sleep_for(delay);
      core.set_delay(grown(core.config, delay));
      continue;
    }

    const std::uint32_t attempt = core.attempts.load() + 1;
    // With a limit of 5 the fifth failure stores 5, the next round computes 6 and the run ends as
    // Failed without another wait. This comes after the gate, so Failed is not published while the
    // network is down.
    if (core.config.max_attempts != 0 && attempt > core.config.max_attempts) {
      log::error(kTarget, "Max reconnection attempts ({}) exceeded", core.config.max_attempts);
      core.publish(ReconnectState::failed());
      co_return;
    }
    // The offline sleep has already served as the back-off wait, so the attempt follows at once.
    // The delay keeps its grown value for the wait after a failure.
    if (offline) {
      log::info(kTarget, "Internet connectivity restored, attempting reconnect immediately (attempt {}/{})",
                attempt, limit);
      offline = false;
    } else {
      core.publish(ReconnectState::waiting(attempt, whole_seconds(delay)));
      log::info(kTarget, "Reconnection attempt {}/{} in {}", attempt, limit, duration_text(delay));
      co_await core.clock.sleep_for(delay);
    }
    if (core.user_stopped_since(stops)) {
      log::debug(kTarget, "User disconnected during reconnect wait");
      co_return;
    }

    core.publish(ReconnectState::reconnecting(attempt));
    std::optional<bool> succeeded = co_await core.clock.timeout(core.config.attempt_timeout, callback());
    // Checked before the result is used: publishing Connected here would overwrite a stop made
    // during the attempt.
    if (core.user_stopped_since(stops)) {
      log::debug(kTarget, "User disconnected during reconnect attempt {}", attempt);
      co_return;
    }
    if (succeeded && *succeeded) {
      log::info(kTarget, "Reconnection successful on attempt {}", attempt);
      // Counted before Connected is published: a loss raised by someone who has just seen that
      // state must carry the new count, or it would be ignored as an old one.
      core.mark_connected();
      core.restart_progress();
      core.publish(ReconnectState::connected());
      co_return;
    }
    if (succeeded) {
      log::warn(kTarget, "Reconnection attempt {} failed", attempt);
    } else {
      log::warn(kTarget, "Reconnection attempt {} timed out", attempt);
    }
    core.attempts.store(attempt);
    core.set_delay(grown(core.config, delay));
  }
}

// Failed refuses as well, so after the attempts have run out a further loss does not start the
// next series by itself.
bool can_start(const ReconnectCore& core) {
  const Kind kind = core.kind();
  return kind == Kind::Idle || kind == Kind::Connected;
}

// A loss raised before the tunnel last came up is about a tunnel that is gone
// already: typically the stop inside a restart. Acting on it would restart the
// healthy new tunnel.
bool raised_before_last_connection(const ReconnectCore& core, const TriggerEvent& event) {
  // A loss raised during a run that began at count 1 carries 1; the success makes the count 2, so
  // the loss is dropped when its turn comes.
  if (event.connections == core.connections.load()) return false;
  log::debug(kTarget, "Ignoring reconnect trigger {} raised before the tunnel came back",
             trigger_name(event.trigger));
  return true;
}

// The run is awaited here, so triggers raised meanwhile stay queued and are judged by the state
// and count found after it.
asio::awaitable<void> handle_trigger(ReconnectCore& core, const TriggerEvent& event) {
  switch (event.trigger) {
    case ReconnectTrigger::ConnectionLost:
    case ReconnectTrigger::HealthCheckFailed:
    case ReconnectTrigger::ConnectionTimeout:
      if (!can_start(core)) {
        log::debug(kTarget, "Ignoring reconnect trigger {} in state {}", trigger_name(event.trigger),
                   state_text(core.state.borrow()));
      } else if (!raised_before_last_connection(core, event)) {
        co_await reconnect_with_backoff(core);
      }
      break;
    case ReconnectTrigger::NetworkChanged:
      if (!can_start(core)) {
        log::debug(kTarget, "Ignoring network change in state {}", state_text(core.state.borrow()));
      } else if (!raised_before_last_connection(core, event)) {
        log::info(kTarget, "Network changed, waiting {} before reconnecting",
                  duration_text(core.config.network_change_delay));
        // This pause comes on top of the run's own first delay: 2 s and 2 s put the first attempt
        // at 4 s. A stop during it leaves UserDisconnected in place, which the run's first check
        // finds.
        co_await core.clock.sleep_for(core.config.network_change_delay);
        co_await reconnect_with_backoff(core);
      }
      break;
    case ReconnectTrigger::ManualReconnect:
      // No can_start check, so this also works from Failed. Without the reset a used-up counter
      // would end the run as Failed again.
      core.restart_progress();
      co_await reconnect_with_backoff(core);
      break;
    case ReconnectTrigger::UserDisconnect:
      // Already published by notify_user_disconnect, but a run in progress may have put its
      // waiting state over it; by now that run has ended.
      core.publish(ReconnectState::user_disconnected());
      break;
    case ReconnectTrigger::Connected:
      // Repeats what notify_reconnect_connected did, since a run in progress may have stored its
      // own counter and delay afterwards.
      core.restart_progress();
      core.publish(ReconnectState::connected());
      break;
  }
}

asio::awaitable<void> reconnect_loop(std::shared_ptr<ReconnectCore> core,
                                     async::Broadcast<TriggerEvent>::Receiver triggers) {
  log::info(kTarget, "Auto-reconnection loop started");
  for (;;) {
    std::expected<TriggerEvent, async::RecvError> event = co_await triggers.recv();
    if (!event) {
      if (std::holds_alternative<async::Closed>(event.error())) {
        log::info(kTarget, "Trigger channel closed, stopping reconnect loop");
        co_return;
      }
      continue;  // fell behind: the oldest triggers are lost
    }
    co_await handle_trigger(*core, *event);
  }
}

asio::awaitable<void> disabled_loop() {
  log::info(kTarget, "Auto-reconnection is disabled");
  co_return;
}

}  // namespace

ReconnectManager::ReconnectManager(ReconnectConfig config, ReconnectEnvironment environment)
    : core_(std::make_shared<detail::ReconnectCore>(std::move(config), std::move(environment))),
      triggers_(kTriggerCapacity) {}

std::shared_ptr<ReconnectManager> new_reconnect_manager(ReconnectConfig config,
                                                        ReconnectEnvironment environment) {
  return std::make_shared<ReconnectManager>(std::move(config), std::move(environment));
}

void ReconnectManager::set_probe_endpoints(const std::vector<asio::ip::address>& addresses) {
  // Built before the lock is taken, which then covers only the move. An empty list switches the
  // offline gate off.
  std::vector<asio::ip::tcp::endpoint> probes;
  probes.reserve(addresses.size());
  for (const auto& address : addresses) probes.emplace_back(address, kProbePort);
  std::lock_guard lock(core_->mutex);
  core_->probes = std::move(probes);
}

void ReconnectManager::add_probe_endpoint(const asio::ip::tcp::endpoint& endpoint) {
  std::lock_guard lock(core_->mutex);
  if (std::find(core_->probes.begin(), core_->probes.end(), endpoint) == core_->probes.end()) {
    core_->probes.push_back(endpoint);
  }
}

std::vector<asio::ip::tcp::endpoint> ReconnectManager::probe_endpoints() const {
  std::lock_guard lock(core_->mutex);
  return core_->probes;
}

void ReconnectManager::set_reconnect_callback(ReconnectCallback callback) {
  // Declared before the lock and so destroyed after it: whatever the old callback captured is
  // released with the mutex free.
  ReconnectCallback previous;
  std::lock_guard lock(core_->mutex);
  previous = std::exchange(core_->callback, std::move(callback));
}

// A plain function, not a coroutine: the subscription is made at the call, before the task first
// runs, and the returned coroutine keeps no pointer to the manager.
asio::awaitable<void> ReconnectManager::run_reconnect_loop() {
  if (!core_->config.enabled) return disabled_loop();
  return reconnect_loop(core_, triggers_.subscribe());
}

void ReconnectManager::trigger_reconnect(ReconnectTrigger trigger) {
  log::debug(kTarget, "Reconnect trigger: {}", trigger_name(trigger));
  // The count is read when the trigger is raised, not when the loop gets to it;
  // raised_before_last_connection depends on that.
  triggers_.send({trigger, core_->connections.load()});
}

void ReconnectManager::notify_reconnect_connected() {
  // Counted first, so that losses still queued are out of date before the state reads Connected
  // and would let them start a run.
  core_->mark_connected();
  core_->restart_progress();
  core_->publish(ReconnectState::connected());
  trigger_reconnect(ReconnectTrigger::Connected);
}

void ReconnectManager::notify_user_disconnect() {
  // Counted before publishing, because a run may replace the state at any moment and then only the
  // count tells it to stop.
  core_->user_stops.fetch_add(1);
  core_->publish(ReconnectState::user_disconnected());
  trigger_reconnect(ReconnectTrigger::UserDisconnect);
}

void ReconnectManager::reset_reconnect() {
  // The connection count stays as it is, so a loss that is still queued can start a run from Idle.
  core_->restart_progress();
  core_->publish(ReconnectState::idle());
}

ReconnectState ReconnectManager::reconnect_state() const { return core_->state.borrow(); }

void ReconnectManager::set_reconnect_state(ReconnectState state) { core_->publish(state); }

bool ReconnectManager::can_start_reconnect() const { return can_start(*core_); }

async::Watch<ReconnectState>::Receiver ReconnectManager::subscribe_state() const { return core_->kept; }

std::size_t ReconnectManager::state_receiver_count() const { return core_->state.receiver_count(); }

std::uint32_t ReconnectManager::attempt_count() const { return core_->attempts.load(); }

async::Clock::Duration ReconnectManager::current_delay() const { return core_->current_delay(); }

const ReconnectConfig& ReconnectManager::config() const { return core_->config; }

}  // namespace halvane::daemon
