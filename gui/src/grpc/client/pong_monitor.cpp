/*
 * Repeats one cycle without end: read the token, connect, store both in the client slot, open the
 * pong stream, read it until it ends or fails, then sleep. The locals interval and attempts
 * outlive the cycles and together decide how long the sleep is. Each way into the sleep passes
 * through the lost lambda, so the link counts as down during the wait, and only a pong marks it as
 * up.
 */
#include "grpc/client/pong_monitor.hpp"

#include <algorithm>
#include <chrono>

#include "base/async/task.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "known_folders/known_folders.hpp"
#include "state/app_state.hpp"

namespace halvane::gui {
namespace {

constexpr std::string_view kLog = "halvanevpn_lib::grpc::client";
constexpr std::uint64_t kFirstInterval = 100;
constexpr std::uint64_t kIntervalAfterPong = 1000;
constexpr std::uint64_t kLongInterval = 5000;
constexpr std::uint64_t kLongestInterval = 30000;

// The result is a view into the argument, so read_token copies it into a string before the file
// content goes. Text of whitespace alone takes the early return, because substr would throw on
// npos.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The token text of this cycle; empty when the file cannot be read as UTF-8 text.
std::string read_token(const std::filesystem::path& path) {
  auto content = fs::read_file_no_follow(path);
  if (!content || !paths::is_valid_utf8(*content)) {
    log::debug(kLog, "[pong] No auth token at {} (daemon may not be running)", path.string());
    return {};
  }
  std::string token(trim(*content));
  if (!token.empty()) log::debug(kLog, "[pong] Auth token loaded from {}", path.string());
  return token;
}

// From 100 the waits run 200, 400 and so on to 25600; the next doubling, 51200, is cut to 30000.
void doubled(std::uint64_t& interval) { interval = std::min(interval * 2, kLongestInterval); }

}  // namespace

std::filesystem::path daemon_token_path() {
  return known_folders::program_data() / "Halvane" / "run" / "auth_token";
}

asio::awaitable<void> pong_monitor_loop(PongMonitorLinks links) {
  log::debug(kLog, "[pong] Starting pong monitor thread");
  std::uint64_t interval = kFirstInterval;
  std::uint32_t attempts = 0;
  auto lost = [&] {
    links.state.set_backend_connected(false);
    links.emit_backend_connected(false);
  };
  for (;;) {
    ++attempts;
    log::debug(kLog, "[pong] Pong thread try={}, interval={}ms", attempts, interval);
    // Matters for streams that open and end without a pong, since those never double the interval:
    // attempt 101 lifts 100 to 5000 and attempt 501 lifts that to 30000. Repeated connect failures
    // have doubled past both marks long before.
    if (attempts > 100) {
      if (interval < kLongInterval) {
        interval = kLongInterval;
        log::debug(kLog, "[pong] Pong thread failed to connect, increasing interval to 5000ms");
      }
      if (attempts > 500 && interval < kLongestInterval) {
        interval = kLongestInterval;
        log::debug(kLog, "[pong] Pong thread failed to connect, increasing interval to 30000ms");
      }
    }
    // Read anew in each cycle, so a token written while the monitor slept is used at the next
    // attempt.
    std::string token = read_token(links.token_path);

    // This cycle's client and stream live until the wait.
    if (auto client = co_await links.connect(); !client) {
      log::warn(kLog, "[pong] Failed to connect gRPC channel: {}", client.error().to_string());
      lost();
      doubled(interval);
    } else {
      log::debug(kLog, "[pong] gRPC channel connected");
      {
        auto slot = co_await links.state.client_slot.lock();
        // Replaces only a value that is already there; an empty slot stays empty. The lock ends
        // with this block, before the stream is opened, so it is not held for the stream's
        // lifetime.
        if (slot->has_value()) **slot = DaemonClientPair{token, *client};
      }
      auto stream = co_await (*client)->open(proto::Method::SystemPong,
                                             authorized_request(proto::EmptyRequest{}, token));
      if (!stream) {
        log::warn(kLog, "[pong] Failed to open SystemPong stream: {}", status_to_text(stream.error()));
        lost();
        doubled(interval);
      } else {
        log::debug(kLog, "[pong] SystemPong stream opened");
        for (;;) {
          auto response = co_await (*stream)->next();
          // A failed read is the outer error, while a regular end is a success holding an empty
          // optional.
          if (!response) {
            log::warn(kLog, "[pong] Pong stream error: {}", status_to_text(response.error()));
            break;
          }
          if (!*response) {
            log::debug(kLog, "[pong] Pong stream ended");
            break;
          }
          const proto::Response& pong = **response;
          log::debug(kLog, "[pong] Pong response: command={}, success={}", pong.command, pong.success);
          if (pong.command != "system-pong") continue;
          attempts = 0;
          // Lowers the wait but never raises it: 3200 becomes 1000, and 100 stays 100.
          interval = std::min(interval, kIntervalAfterPong);
          links.state.set_backend_connected(true);
          links.emit_backend_connected(true);
        }
        log::debug(kLog, "[pong] Pong thread closed, will restart");
        lost();
      }
    }
    log::debug(kLog, "[pong] Waiting {}ms before reconnecting", interval);
    co_await links.clock.sleep_for(std::chrono::milliseconds(interval));
  }
}

// Not a coroutine itself: the links are built during the call and passed by value into the loop,
// whose frame keeps them.
asio::awaitable<void> run_pong_monitor(webshell::AppHandle app) {
  asio::thread_pool& blocking = app.runtime().blocking_pool();
  return pong_monitor_loop(PongMonitorLinks{
      .state = app_state(app),
      .clock = async::system_clock(),
      .token_path = daemon_token_path(),
      .connect =
          [&blocking, stop = app.runtime().stop_token()] {
            return connect_daemon(daemon_channel_settings(), blocking, stop);
          },
      .emit_backend_connected =
          [app](bool reachable) {
            (void)app.emit(kBackendConnectedEvent, webshell::Json(reachable ? "1" : "0"));
          },
  });
}

void start_pong_monitor(const webshell::AppHandle& app) {
  (void)async::spawn(app.runtime().executor(), run_pong_monitor(app), "pong_monitor");
}

}  // namespace halvane::gui
