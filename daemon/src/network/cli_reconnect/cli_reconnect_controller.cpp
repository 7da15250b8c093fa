/*
 * Follows the reconnect manager's state in a watcher coroutine and, when that state turns Failed,
 * runs the command-line tool up to max_retries times. run_phase drives the attempts and cooldowns,
 * invoke_tool carries out one run, and both publish their progress as the status. Controller and
 * watcher hold the shared state by shared_ptr, so a cancelled watcher can unwind after the
 * controller is gone. Stopping works in two ways: a flag checked between steps, and cancellation
 * of the task, which also interrupts a wait.
 */
#include "network/cli_reconnect/cli_reconnect_controller.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "base/quote.hpp"
#include "network/log_text.hpp"

namespace halvane::daemon {

namespace detail {

// What the controller shares with its watcher task.
struct CliReconnectShared {
  // Members are initialised in the order of their declaration, so status must stay declared before
  // kept, which subscribes to it.
  CliReconnectShared(CliReconnectConfig config, CliReconnectEnvironment environment)
      : executor(std::move(environment.executor)),
        clock(*environment.clock),
        launcher(std::move(environment.launcher)),
        status(CliReconnectStatus::idle()),
        kept(status.subscribe()),
        config(std::move(config)) {}

  void publish(CliReconnectStatus next) const { status.send(next); }
  // Returns a copy, so a phase keeps the settings it began with and a change made meanwhile
  // applies from the next phase on.
  CliReconnectConfig config_copy() const {
    std::lock_guard lock(config_mutex);
    return config;
  }

  const asio::any_io_executor executor;
  async::Clock& clock;
  const CliLauncher launcher;
  const async::Watch<CliReconnectStatus> status;
  const async::Watch<CliReconnectStatus>::Receiver kept;  // the controller's own subscription
  std::atomic<bool> stop{false};

  mutable std::mutex config_mutex;
  CliReconnectConfig config;
};

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "halvane_daemon::network::cli_reconnect";

using detail::CliReconnectShared;
using Code = CliReconnectStatus::Code;

// One run of the tool; true when the manager reports the tunnel connected afterwards.
asio::awaitable<bool> invoke_tool(CliReconnectShared& shared, const CliReconnectConfig& config,
                                  const ReconnectManager& manager, std::uint32_t attempt) {
  // Needs a configured path: run_phase has checked that the optional holds one.
  const std::filesystem::path& executable = *config.executable;
  Result<std::unique_ptr<CliProcess>> started = shared.launcher(executable, config.args);
  if (!started) {
    log::error(kTarget, "Failed to spawn CLI reconnect binary {}: {}", executable.string(),
               started.error().to_string());
    co_return false;
  }
  CliProcess& process = **started;

  // Two layers of result: an empty optional means the time ran out, otherwise it holds what wait()
  // returned, which may itself be an error.
  std::optional<Result<int>> ended = co_await shared.clock.timeout(config.timeout, process.wait());
  if (!ended) {
    log::warn(kTarget, "CLI reconnect binary timed out after {}, killing process",
              duration_text(config.timeout));
    if (Status killed = process.kill(); !killed) {
      log::error(kTarget, "Failed to kill timed-out CLI process: {}", killed.error().to_string());
    }
    // Waits for the killed tool to be gone before the attempt ends, so the next one does not
    // overlap with it. The exit code does not matter here.
    co_await process.wait();
    co_return false;
  }
  if (!*ended) {
    log::error(kTarget, "Failed to wait for CLI reconnect binary: {}", ended->error().to_string());
    co_return false;
  }
  if (**ended != 0) {
    log::warn(kTarget, "CLI reconnect binary exited with status exit code: {} (stderr output above, if any)",
              **ended);
    co_return false;
  }

  co_await shared.clock.sleep_for(CliReconnectController::kSettleTime);
  // Exit code 0 alone is not success; the manager's state, read once after the pause, decides.
  if (manager.reconnect_state().kind == ReconnectState::Kind::Connected) {
    log::info(kTarget, "CLI reconnect succeeded on attempt {}", attempt);
    shared.publish(CliReconnectStatus::succeeded());
    co_return true;
  }
  log::warn(kTarget, "CLI binary exited successfully but daemon is not connected yet (attempt {})", attempt);
  co_return false;
}

// True when the phase ended in Succeeded.
asio::awaitable<bool> run_phase(CliReconnectShared& shared, const CliReconnectConfig& config,
                                const ReconnectManager& manager) {
  // This skip and the next one publish nothing, so the status stays what it was before the phase.
  if (!config.enabled) {
    log::debug(kTarget, "CLI reconnect is disabled, skipping");
    co_return false;
  }
  if (!config.executable || config.executable->empty()) {
    log::warn(kTarget, "CLI reconnect executable not configured, skipping");
    co_return false;
  }
  // Attempts count from 1. With max_retries 0 the body never runs and the phase goes straight to
  // Exhausted.
  for (std::uint32_t attempt = 1; attempt <= config.max_retries; ++attempt) {
    if (shared.stop.load()) {
      shared.publish(CliReconnectStatus::stopped());
      co_return false;
    }
    // The cooldown sits between runs, not before the first or after the last: three retries give
    // two pauses.
    if (attempt > 1) {
      shared.publish(CliReconnectStatus::cooldown(attempt));
      log::info(kTarget, "CLI reconnect cooldown ({}) before attempt {}/{}", duration_text(config.cooldown),
                attempt, config.max_retries);
      co_await shared.clock.sleep_for(config.cooldown);
      // The flag may have been set during the sleep, so it is checked again before a tool is
      // started.
      if (shared.stop.load()) {
        shared.publish(CliReconnectStatus::stopped());
        co_return false;
      }
    }
    shared.publish(CliReconnectStatus::invoking(attempt));
    log::info(kTarget, "CLI reconnect attempt {}/{}: invoking {}", attempt, config.max_retries,
              quote_text(config.executable->string()));
    // A tool that cannot start, times out, fails or leaves the tunnel down uses up one attempt
    // alike.
    const bool succeeded = co_await invoke_tool(shared, config, manager, attempt);
    if (succeeded) co_return true;
  }
  log::error(kTarget, "CLI reconnect exhausted all {} retries", config.max_retries);
  shared.publish(CliReconnectStatus::exhausted());
  co_return false;
}

asio::awaitable<void> cli_reconnect_watcher(std::shared_ptr<CliReconnectShared> shared,
                                            async::Watch<ReconnectState>::Receiver states,
                                            std::shared_ptr<ReconnectManager> manager) {
  for (;;) {
    // Seen only between state changes; a watcher suspended in changed() is ended by cancel_watcher
    // instead.
    if (shared->stop.load()) {
      log::debug(kTarget, "CLI reconnect watcher stopped via stop flag");
      co_return;
    }
    const std::expected<void, async::Closed> changed = co_await states.changed();
    if (!changed) {
      log::debug(kTarget, "Reconnect state channel closed, stopping CLI watcher");
      co_return;
    }
    // Reads the newest state and marks it as seen; states replaced before this point are not
    // handled.
    const ReconnectState state = states.borrow_and_update();
    if (state.kind == ReconnectState::Kind::Connected) {
      shared->stop.store(false);
      shared->publish(CliReconnectStatus::idle());
    } else if (state.kind == ReconnectState::Kind::Failed) {
      // Phases are awaited inline, so a Cooldown or Invoking found here was left by a cancelled
      // watcher. Failed is then ignored until the status changes, as Connected does by publishing
      // Idle.
      const Code own = shared->status.borrow().code;
      if (own == Code::Cooldown || own == Code::Invoking) continue;
      log::info(kTarget, "Standard reconnect failed, entering CLI reconnect phase");
      const bool succeeded = co_await run_phase(*shared, shared->config_copy(), *manager);
      // The connection that made the phase succeed is consumed by it: handling it
      // again here would replace Succeeded by Idle before any subscriber saw it.
      if (succeeded && states.borrow().kind == ReconnectState::Kind::Connected) states.borrow_and_update();
    }
  }
}

}  // namespace

CliReconnectController::CliReconnectController(CliReconnectConfig config, CliReconnectEnvironment environment)
    : shared_(std::make_shared<CliReconnectShared>(std::move(config), std::move(environment))) {}

CliReconnectController::~CliReconnectController() { cancel_watcher(); }

std::shared_ptr<CliReconnectController> new_cli_reconnect_controller(CliReconnectConfig config,
                                                                     CliReconnectEnvironment environment) {
  return std::make_shared<CliReconnectController>(std::move(config), std::move(environment));
}

void CliReconnectController::set_cli_reconnect_config(CliReconnectConfig config) {
  std::lock_guard lock(shared_->config_mutex);
  shared_->config = std::move(config);
}

CliReconnectConfig CliReconnectController::cli_reconnect_config() const { return shared_->config_copy(); }

void CliReconnectController::start_cli_watcher(std::shared_ptr<ReconnectManager> manager) {
  cancel_watcher();
  // Subscribes before manager is moved into the coroutine, which keeps it alive while watching.
  async::Watch<ReconnectState>::Receiver states = manager->subscribe_state();
  async::TaskHandle watcher =
      async::spawn(shared_->executor, cli_reconnect_watcher(shared_, std::move(states), std::move(manager)),
                   "cli_reconnect_watcher");
  std::lock_guard lock(watcher_mutex_);
  watcher_ = std::move(watcher);
}

void CliReconnectController::stop_cli_watcher() {
  // The flag stays set, so a watcher started later returns at its first check unless
  // reset_cli_watcher has cleared it.
  shared_->stop.store(true);
  cancel_watcher();
  // Published after the cancellation, to replace whatever step the watcher was in.
  shared_->publish(CliReconnectStatus::stopped());
}

void CliReconnectController::reset_cli_watcher() {
  shared_->stop.store(true);
  cancel_watcher();
  // Cleared again so that the next start_cli_watcher gets a watcher that keeps running.
  shared_->stop.store(false);
  {
    std::lock_guard lock(shared_->config_mutex);
    // A watcher started after this skips its phases until a configuration with enabled set is
    // supplied.
    shared_->config.enabled = false;
  }
  // Besides informing subscribers, Idle clears a leftover Cooldown or Invoking, which would make
  // the next watcher ignore Failed.
  shared_->publish(CliReconnectStatus::idle());
}

void CliReconnectController::cancel_watcher() {
  async::TaskHandle watcher;
  {
    std::lock_guard lock(watcher_mutex_);
    // Leaves an empty handle in the slot, and abort() then runs without the mutex held.
    watcher = std::exchange(watcher_, async::TaskHandle());
  }
  watcher.abort();
}

CliReconnectStatus CliReconnectController::status() const { return shared_->status.borrow(); }

async::Watch<CliReconnectStatus>::Receiver CliReconnectController::subscribe_status() const {
  // Copying kept does not mark anything as seen in it, so later subscribers start from the same
  // point.
  return shared_->kept;
}

}  // namespace halvane::daemon
