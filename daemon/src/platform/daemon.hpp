#pragma once
// One daemon run's platform record: the single-instance lock file, the PID
// file and the shutdown broadcast that the Ctrl+C watcher signals.

#include <asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/broadcast.hpp"
#include "base/error.hpp"

namespace halvane::daemon {

struct ShutdownSignal {};
using ShutdownSender = async::Broadcast<ShutdownSignal>;
using ShutdownReceiver = async::Broadcast<ShutdownSignal>::Receiver;

inline constexpr std::size_t kShutdownCapacity = 16;

struct PlatformDaemon {
  std::filesystem::path pid_file;   // <LOCALAPPDATA>\<prefix>-daemon.pid
  bool pid_file_created = false;
  std::filesystem::path lock_file;  // <LOCALAPPDATA>\<prefix>-daemon.lock
  bool lock_file_created = false;
  std::optional<ShutdownSender> shutdown_tx;
  bool cleaned_up = false;

  PlatformDaemon() = default;
  // A moved-from record owns nothing and cleans nothing up.
  PlatformDaemon(PlatformDaemon&& other) noexcept;
  PlatformDaemon& operator=(PlatformDaemon&&) = delete;
  // Runs the clean-up if the host never did (a body abandoned mid-wait).
  ~PlatformDaemon();
};

// Paths from LOCALAPPDATA and the prefix; touches no file.
PlatformDaemon new_platform_daemon(std::string_view app_prefix);

// Refuses with "Another instance is already running (PID: n)" while the lock
// names another live copy of the daemon; otherwise writes the lock file, then
// the PID file, each holding this process's ID.
Status acquire_single_instance(PlatformDaemon& daemon);

// Starts the Ctrl+C watcher on `executor`: the first Ctrl+C sends one message
// on the shutdown broadcast and drops the watcher's sending end; later ones are
// only logged, and none ends the process while the runtime runs.
void start_platform_tasks(PlatformDaemon& daemon, const asio::any_io_executor& executor);

// A new receiver of the shutdown broadcast.
ShutdownReceiver subscribe_shutdown(const PlatformDaemon& daemon);

Status remove_pid_file(PlatformDaemon& daemon);
Status release_single_instance_lock(const std::filesystem::path& lock_file);

// Removes the files this run wrote (PID file first) and drops the broadcast's
// sending end. Runs once; later calls do nothing.
void cleanup_platform_daemon(PlatformDaemon& daemon);

}  // namespace halvane::daemon
