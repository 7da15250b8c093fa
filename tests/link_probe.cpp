// The GUI program's daemon link alone, as the program runs it: the token from the token file, the
// program's channel settings and its check of the listener. It prints "backend-connected <0|1>"
// for each report to the page, and its warnings, until it is stopped. Cross-program tests run it
// under another account, which the whole program would need a desktop for.

#include <pthread.h>

#include <csignal>
#include <cstdio>

#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "grpc/client/daemon_client.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "state/app_state.hpp"

int main() {
  using namespace halvane;
  auto filter = log::Filter::parse("warn");
  if (!filter || !log::install(*filter, {log::make_console_sink(false)})) return 2;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  gui::AppState state;
  runtime.block_on([](gui::AppState& state) -> asio::awaitable<void> {
    *co_await state.client_slot.lock() = gui::DaemonClientPair{};
  }(state));
  auto monitor = async::spawn(runtime.executor(),
                              gui::pong_monitor_loop(gui::PongMonitorLinks{
                                  .state = state,
                                  .clock = async::system_clock(),
                                  .token_path = gui::daemon_token_path(),
                                  .connect =
                                      [&runtime] {
                                        return gui::connect_daemon(gui::daemon_channel_settings(),
                                                                   runtime.blocking_pool());
                                      },
                                  .emit_backend_connected =
                                      [](bool reachable) {
                                        std::printf("backend-connected %d\n", reachable ? 1 : 0);
                                        std::fflush(stdout);
                                      },
                              }),
                              "pong_monitor");
  int received = 0;
  sigwait(&stop, &received);
  monitor.abort();
  runtime.shutdown();
  return 0;
}
