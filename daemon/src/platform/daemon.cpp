/*
 * Keeps the daemon to one instance through a lock file and passes Ctrl+C on to the subscribers of
 * a shutdown broadcast. A record first gets its paths and its broadcast, then
 * acquire_single_instance writes the files, and start_platform_tasks starts a watcher with its own
 * sender. The two created flags tell cleanup which files this run wrote, so those of another
 * instance stay. Starting the tasks and subscribing both dereference the broadcast, so they must
 * come before cleanup resets it.
 */
#include "platform/daemon.hpp"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "base/async/task.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process_id.hpp"
#include "known_folders/known_folders.hpp"
#include "platform/console_interrupts.hpp"
#include "platform/instance_check.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::platform::daemon";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The PID held by a lock file; none when it is unreadable or not a PID.
std::optional<std::uint32_t> read_lock_pid(const std::filesystem::path& lock_file) {
  auto bytes = fs::read_file_no_follow(lock_file);
  if (!bytes || !paths::is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view text = trim(*bytes);
  // from_chars takes no plus sign, so one is dropped: "+123" reads as 123, while "++123" fails the
  // digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The number must fill the whole text and fit 32 bits: "12x" stops early and 99999999999 is out
  // of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

bool exists_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a dangling link counts as existing; a failed lookup counts as
  // missing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

Status remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!exists_no_follow(path)) return {};
  // remove() returns false without an error when the file vanished after the check, which still
  // counts as success.
  if (!std::filesystem::remove(path, ec) && ec) return fail(fs::os_error_text(ec.value()));
  return {};
}

// Writes the PID as the whole file; the file-system error names the path,
// since the host shows only this description.
Status write_pid(const std::filesystem::path& path, std::string_view pid) {
  auto written = fs::write_file_atomic(path, pid, 0644, fs::Durability::Unflushed);
  if (!written) return fail(fmt::format("{}: {}", path.string(), written.error().description()));
  return {};
}

}  // namespace

// The flags are exchanged so that one record alone stays responsible for the files, and the source
// is marked cleaned up so its destructor does nothing.
PlatformDaemon::PlatformDaemon(PlatformDaemon&& other) noexcept
    : pid_file(std::move(other.pid_file)),
      pid_file_created(std::exchange(other.pid_file_created, false)),
      lock_file(std::move(other.lock_file)),
      lock_file_created(std::exchange(other.lock_file_created, false)),
      shutdown_tx(std::move(other.shutdown_tx)),
      cleaned_up(std::exchange(other.cleaned_up, true)) {
  // Moving out of an optional leaves it engaged, so it is emptied explicitly.
  other.shutdown_tx.reset();
}

PlatformDaemon::~PlatformDaemon() { cleanup_platform_daemon(*this); }

PlatformDaemon new_platform_daemon(std::string_view app_prefix) {
  const std::filesystem::path folder = known_folders::local_app_data();
  PlatformDaemon daemon;
  daemon.pid_file = folder / fmt::format("{}-daemon.pid", app_prefix);
  daemon.lock_file = folder / fmt::format("{}-daemon.lock", app_prefix);
  daemon.shutdown_tx.emplace(kShutdownCapacity);
  return daemon;
}

Status acquire_single_instance(PlatformDaemon& daemon) {
  if (exists_no_follow(daemon.lock_file)) {
    // A lock with no readable PID, or with one that is not another running daemon, counts as stale
    // and is overwritten below.
    if (auto pid = read_lock_pid(daemon.lock_file); pid && is_other_daemon_running(*pid)) {
      return fail(fmt::format("Another instance is already running (PID: {})", *pid));
    }
  }
  const std::string own_pid = std::to_string(process::current_process_id());
  if (auto written = write_pid(daemon.lock_file, own_pid); !written) return written;
  // Set before the PID file is tried, so that cleanup still removes the lock if that second write
  // fails.
  daemon.lock_file_created = true;
  log::info(kTarget, "Acquired single-instance lock: {}", daemon.lock_file.string());

  if (auto written = write_pid(daemon.pid_file, own_pid); !written) return written;
  daemon.pid_file_created = true;
  log::info(kTarget, "Created PID file: {} (PID {})", daemon.pid_file.string(), own_pid);
  return {};
}

void start_platform_tasks(PlatformDaemon& daemon, const asio::any_io_executor& executor) {
  // The watcher gets its own copy and can still signal after cleanup has dropped the record's
  // sender.
  ShutdownSender sender = *daemon.shutdown_tx;
  async::spawn(
      executor,
      [](asio::any_io_executor ex, ShutdownSender sender) -> asio::awaitable<void> {
        ConsoleInterrupts interrupts(ex);
        if (auto started = interrupts.start(); !started) throw std::runtime_error(started.error().description());
        // The handler stays installed until the runtime ends, so that a later
        // Ctrl+C cannot end the process in the middle of its shutdown.
        std::optional<ShutdownSender> tx(std::move(sender));
        for (;;) {
          if (!co_await interrupts.next()) co_return;
          if (!tx) {
            log::info(kTarget, "Received Ctrl+C again, already shutting down...");
            continue;
          }
          log::info(kTarget, "Received Ctrl+C, initiating graceful shutdown...");
          tx->send(ShutdownSignal{});
          // Lets receivers see the broadcast close once no other sender is left; the empty
          // optional also marks later interrupts as repeats.
          tx.reset();
        }
      }(executor, std::move(sender)),
      "ctrl-c watcher");
}

ShutdownReceiver subscribe_shutdown(const PlatformDaemon& daemon) { return daemon.shutdown_tx->subscribe(); }

Status remove_pid_file(PlatformDaemon& daemon) {
  const bool existed = exists_no_follow(daemon.pid_file);
  if (auto removed = remove_file(daemon.pid_file); !removed) return removed;
  if (existed) log::info(kTarget, "Removed PID file: {}", daemon.pid_file.string());
  // Not reached when the removal fails, so the flag then still says that the file is there.
  daemon.pid_file_created = false;
  return {};
}

Status release_single_instance_lock(const std::filesystem::path& lock_file) {
  const bool existed = exists_no_follow(lock_file);
  if (auto removed = remove_file(lock_file); !removed) return removed;
  if (existed) log::info(kTarget, "Released single-instance lock: {}", lock_file.string());
  return {};
}

void cleanup_platform_daemon(PlatformDaemon& daemon) {
  if (daemon.cleaned_up || !daemon.shutdown_tx) return;
  // Set before the work, so the destructor's call after an explicit cleanup returns at once.
  daemon.cleaned_up = true;
  log::info(kTarget, "Cleaning up daemon resources...");
  // The PID file goes while the lock still stands; in the other order a new instance could write
  // its own PID file in between and lose it here. Failures are dropped so that the remaining steps
  // still run.
  if (daemon.pid_file_created) (void)remove_pid_file(daemon);
  if (daemon.lock_file_created) (void)release_single_instance_lock(daemon.lock_file);
  daemon.shutdown_tx.reset();
}

}  // namespace halvane::daemon
