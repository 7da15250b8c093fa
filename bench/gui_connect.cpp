// WireGuard connect as the page sees it: the median time from the page's "wireguard_start" to its
// reply (CONNECTED) through the program's command layer and the real daemon on the stand-in,
// beside the daemon's own median for WireguardStart to "wireguard-connected" measured in the same
// run (rounds taking turns), and the program's memory before and after 200 connect/disconnect
// cycles.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/async/runtime.hpp"
#include "grpc/client/daemon_client.hpp"
#include "proto/codec.hpp"
#include "proto/messages.hpp"
#include "testing/support/bench_env.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/daemon_connect_round.hpp"
#include "testing/support/proc_stats.hpp"
#include "testing/support/gui/headless_app.hpp"

namespace {

using halvane::webshell::Json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 50;
constexpr int kCycles = 200;

// The additional braces around the peer make "peers" an array with one object in it, which is why
// the key is read below as peers[0].
const Json kConfig = {{"privateKey", "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs="},
                      {"address", "10.2.0.2/32"},
                      {"dns", "1.1.1.1"},
                      {"peers",
                       {{{"publicKey", "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="},
                         {"endpoint", "203.0.113.5:51820"},
                         {"allowedIps", "0.0.0.0/0"}}}}};

// Sorts its own copy, so the caller's samples keep their order. For an even count it takes the
// upper of the two middle values: of 50 samples, index 25, the 26th smallest. The list must not be
// empty.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  namespace gui = halvane::gui;
  const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::filesystem::path root = halvane::testing::prepare_daemon_environment(bin);
  const std::uint16_t port = halvane::testing::free_local_port();
  // Set before the daemon starts and before daemon_channel_settings() is called, as neither call
  // is handed the port.
  setenv("HALVANE_GRPC_PORT", std::to_string(port).c_str(), 1);
  // The daemon keeps the files of a start without resource path in its working folder.
  std::filesystem::create_directories(root / "work");
  std::filesystem::current_path(root / "work");

  const std::optional<halvane::testing::BenchDaemon> daemon = halvane::testing::start_bench_daemon(bin, root, false);
  if (!daemon) {
    std::fprintf(stderr, "daemon ended before it was ready\n");
    return 1;
  }
  const pid_t pid = daemon->pid;
  // A reference into the optional above, which lives until main returns, so the token stays valid
  // for the lambdas and options below.
  const std::string& token = daemon->token;

  // The program's command layer on the headless backend, linked to the daemon as the monitor
  // links it (the listener identity check included).
  gui::HeadlessApp program{halvane::async::RuntimeOptions{}};
  if (auto launched = program.launch({}, {}); !launched) {
    std::fprintf(stderr, "%s\n", launched.error().to_string().c_str());
    return 1;
  }
  auto& runtime = program.runtime;
  const halvane::webshell::AppHandle& handle = program.app();
  auto client = runtime.block_on(gui::connect_daemon(gui::daemon_channel_settings(), runtime.blocking_pool()));
  if (!client) {
    std::fprintf(stderr, "the program cannot reach the daemon: %s\n", client.error().to_string().c_str());
    return 1;
  }
  // Puts the daemon's token and the connected client into the app state under the slot's lock,
  // before the first page command. The coroutine uses the captures of a temporary lambda, so it
  // has to finish within this statement; block_on waits for it.
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto slot = co_await gui::app_state(handle).client_slot.lock();
    *slot = gui::DaemonClientPair{token, *client};
  }());
  auto page = [&](const char* command, Json payload) {
    return program.call(command, std::move(payload));
  };
  // The clock stops as soon as the reply is there, so neither the check nor the stop counts. A
  // refused start skips the stop, and a failed stop fails the round too, since the next round
  // needs a disconnected tunnel.
  auto program_round = [&](double& ms) {
    const auto sent = Clock::now();
    auto reply = page("wireguard_start", Json{{"config", kConfig}});
    ms = since(sent);
    const bool up = reply.ok && reply.value["success"] == true;
    if (!up) std::fprintf(stderr, "wireguard_start replied %s\n", reply.value.dump().c_str());
    return up && page("wireguard_stop", Json::object()).ok;
  };

  const halvane::testing::CallOptions options{.token = token};
  // Holds the same values as kConfig, so both paths ask for the same tunnel. It is encoded once,
  // outside the rounds, which keeps that cost out of the daemon's figure.
  const std::string request = halvane::proto::encode(halvane::proto::WireguardStartRequest{
      .private_key = kConfig["privateKey"].get<std::string>(),
      .address = "10.2.0.2/32",
      .dns = "1.1.1.1",
      .peers = {{.public_key = kConfig["peers"][0]["publicKey"].get<std::string>(),
                 .endpoint = "203.0.113.5:51820",
                 .allowed_ips = {"0.0.0.0/0"}}}});
  halvane::testing::ControlClient direct(port);
  halvane::testing::ControlClient stopper(port);

  std::vector<double> through_daemon;
  std::vector<double> through_program;
  int status = 0;
  // The daemon alone: WireguardStart to "wireguard-connected", then the stop.
  auto daemon_round = [&](double& ms) {
    auto took = halvane::testing::daemon_connect_round(direct, stopper, request, options);
    // On failure ms keeps the caller's 0.
    if (took) ms = *took;
    return took.has_value();
  };
  // The two take turns, each going first in every other round.
  for (int round = 0; round < kRounds && status == 0; ++round) {
    double daemon_ms = 0;
    double program_ms = 0;
    // Even rounds start with the daemon, odd ones with the program: 25 each of 50, so an advantage
    // of going first or second falls on both alike.
    const bool daemon_first = round % 2 == 0;
    if (daemon_first && !daemon_round(daemon_ms)) status = 1;
    if (!program_round(program_ms)) status = 1;
    if (!daemon_first && !daemon_round(daemon_ms)) status = 1;
    // A failed round stores its times as well, but status then ends the loop and main returns
    // before any median is taken.
    through_daemon.push_back(daemon_ms);
    through_program.push_back(program_ms);
  }
  // The first reading comes after the timed rounds, so what those allocate is not counted as
  // growth. The program runs inside this process, hence getpid(); the daemon is a separate process
  // and is not included.
  std::vector<long> memory{halvane::testing::resident_kib(getpid())};
  for (int cycle = 1; cycle <= kCycles && status == 0; ++cycle) {
    double ms = 0;
    if (!program_round(ms)) status = 1;
    // Reads at cycles 50, 100, 150 and 200, which with the first reading makes five values.
    if (cycle % 50 == 0) memory.push_back(halvane::testing::resident_kib(getpid()));
  }

  // The program and its runtime end first, while the daemon still runs; only then is the daemon
  // interrupted and reaped, before its files are removed.
  program.stop();
  runtime.shutdown();
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  // The working folder lies below root, so the process leaves it before root is deleted.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(root);
  if (status != 0) {
    std::fprintf(stderr, "a round failed\n");
    return status;
  }
  const double daemon_median = median(through_daemon);
  const double program_median = median(through_program);
  std::printf("page wireguard_start to its reply (CONNECTED) over %d rounds: median %.2f ms\n", kRounds,
              program_median);
  std::printf("daemon alone, WireguardStart to \"wireguard-connected\", same rounds: median %.2f ms\n",
              daemon_median);
  // The difference of the two medians, not the median of per-round differences: 12.50 ms against
  // 10.00 ms prints 2.50. The goal is only printed; missing it does not change the exit status.
  std::printf("the program adds %.2f ms (goal: at most 3 ms)\n", program_median - daemon_median);
  std::printf("program memory (KiB) after its %d rounds, then every 50 of %d connect/disconnect cycles:", kRounds,
              kCycles);
  for (long kib : memory) std::printf(" %ld", kib);
  // The last reading minus the first, with its sign: 51200 then 51264 at the end prints +64, and a
  // shrinking process gives a negative number.
  std::printf(" (%+ld KiB in all)\n", memory.back() - memory.front());
  return 0;
}
