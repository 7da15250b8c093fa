#pragma once
// The GUI program's daemon-link monitor as the program runs it (its channel settings and identity
// check), in a test: what it reported to the page ("vpn://backend-connected": '1' reachable, '0'
// not), in order and waited on without polling.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/async/clock.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "grpc/client/daemon_client.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "state/app_state.hpp"

namespace halvane::testing {

class MonitorReports {
 public:
  void add(bool reachable) {
    std::lock_guard lock(mutex_);
    seen_ += reachable ? '1' : '0';
    changed_.notify_all();
  }
  // Waits (up to a safety limit) until the reports end with `tail`; all reports so far.
  std::string wait_for_tail(const std::string& tail) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.ends_with(tail); });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string seen_;
};

// Starts the monitor on `runtime` with the program's channel settings (the port from
// HALVANE_GRPC_PORT), reading the token from `token_path` each cycle and reporting to `reports`.
inline async::TaskHandle start_link_monitor(async::Runtime& runtime, gui::AppState& state,
                                            std::filesystem::path token_path, MonitorReports& reports) {
  return async::spawn(runtime.executor(),
                      gui::pong_monitor_loop(gui::PongMonitorLinks{
                          .state = state,
                          .clock = async::system_clock(),
                          .token_path = std::move(token_path),
                          .connect =
                              [&runtime] {
                                return gui::connect_daemon(gui::daemon_channel_settings(), runtime.blocking_pool());
                              },
                          .emit_backend_connected = [&reports](bool reachable) { reports.add(reachable); },
                      }),
                      "pong_monitor");
}

}  // namespace halvane::testing
