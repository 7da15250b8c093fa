#pragma once
// The command-line reconnect phase of one engine: after the engine's reconnect
// manager has given up (`Failed`), run the product's command-line tool a few
// times, with a cooldown between runs and a time limit for each, and count the
// phase as successful only when the manager reports the tunnel connected again.
//
// The controller is shared by reference counting between the control service and
// its watcher task; it publishes its progress as a watched CliReconnectStatus.
// The executable in the configuration has been vetted by the control service
// (only the product's own tool); the phase runs exactly that path, no shell.

#include <asio.hpp>
#include <memory>
#include <mutex>

#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "network/cli_reconnect/cli_process.hpp"
#include "network/cli_reconnect/cli_reconnect_status.hpp"
#include "network/cli_reconnect_config.hpp"
#include "network/reconnect/reconnect_manager.hpp"

namespace halvane::daemon {

namespace detail {
struct CliReconnectShared;
}

// Where the watcher runs, what it waits with and how it starts the tool; tests
// give a TestClock and a launcher of their own.
struct CliReconnectEnvironment {
  asio::any_io_executor executor;
  async::Clock* clock = &async::system_clock();
  CliLauncher launcher = cli_process_launcher();
};

class CliReconnectController {
 public:
  // Pause between a tool that ended with code 0 and the look at the manager's state.
  static constexpr std::chrono::seconds kSettleTime{2};

  // Use new_cli_reconnect_controller.
  CliReconnectController(CliReconnectConfig config, CliReconnectEnvironment environment);
  // Cancels the watcher.
  ~CliReconnectController();
  CliReconnectController(const CliReconnectController&) = delete;
  CliReconnectController& operator=(const CliReconnectController&) = delete;

  void set_cli_reconnect_config(CliReconnectConfig config);
  CliReconnectConfig cli_reconnect_config() const;

  // Cancels the running watcher, if any, and starts a new one that follows the
  // manager's state and runs the phase each time it turns Failed.
  void start_cli_watcher(std::shared_ptr<ReconnectManager> manager);
  // Sets the stop flag (it stays set), cancels the watcher, publishes Stopped.
  void stop_cli_watcher();
  // Cancels the watcher, clears the stop flag, disables the configuration, publishes Idle.
  void reset_cli_watcher();

  CliReconnectStatus status() const;
  // A copy of the receiver the controller keeps: a status published since the
  // controller was built counts as new to it.
  async::Watch<CliReconnectStatus>::Receiver subscribe_status() const;

 private:
  // Takes the watcher out of its slot and cancels it.
  void cancel_watcher();

  std::shared_ptr<detail::CliReconnectShared> shared_;
  std::mutex watcher_mutex_;
  async::TaskHandle watcher_;
};

std::shared_ptr<CliReconnectController> new_cli_reconnect_controller(CliReconnectConfig config,
                                                                     CliReconnectEnvironment environment);

}  // namespace halvane::daemon
