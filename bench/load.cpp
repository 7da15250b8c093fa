// The daemon under load on the Windows stand-in: 64 clients for 60 s (or
// --seconds N, or HALVANE_LOAD_SECONDS) mixing status calls, pong streams
// opened and dropped, and WireGuard start/stop. Prints the calls answered and
// not answered, and the daemon's resident memory, threads and open
// descriptors before the load and after it has settled. Exits non-zero when a
// call went unanswered or threads or descriptors were left behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proto/codec.hpp"
#include "proto/messages.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/bench_env.hpp"
#include "testing/support/proc_stats.hpp"

namespace {

using halvane::testing::CallOptions;
using halvane::testing::ControlClient;
using halvane::testing::ControlStream;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr int kTunnelClients = 4;  // clients that start and stop WireGuard; the rest call and stream

struct Figures {
  long rss_kib = 0;
  long threads = 0;
  long descriptors = 0;
};

Figures measure(pid_t pid) {
  return {.rss_kib = halvane::testing::resident_kib(pid),
          .threads = halvane::testing::thread_count(pid),
          .descriptors = halvane::testing::descriptor_count(pid)};
}

enum Kind { kStatus, kPong, kTunnel, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"status calls", "pong streams",
                                                        "WireGuard start/stop"};

struct Tally {
  std::array<std::atomic<long>, kKinds> answered{};
  std::array<std::atomic<long>, kKinds> unanswered{};
  std::atomic<int> running{0};
  void count(Kind kind, bool ok) { (ok ? answered : unanswered)[kind].fetch_add(1); }
};

// The command of the next response; "" once the stream has ended.
std::string next_command(ControlStream& stream) {
  auto bytes = stream.next();
  if (!bytes) return "";
  auto response = halvane::proto::decode<halvane::proto::Response>(*bytes);
  return response ? response->command : "?";
}

bool answered(const halvane::testing::CallResult& result) {
  return result.code == grpc::StatusCode::OK && !result.responses.empty();
}

struct Load {
  std::uint16_t port;
  CallOptions options;
  std::string start_request;
  Clock::time_point end;
  Tally& tally;
  Kind only;  // kKinds for the mix

  void status_calls(ControlClient& client, int round) const {
    static constexpr std::array<const char*, 5> kPaths = {
        "/pelorine.VPN/WireguardStatus", "/pelorine.VPN/KillSwitchStatus", "/pelorine.VPN/SystemPid",
        "/pelorine.VPN/OpenVPNStatus", "/pelorine.VPN/ShadowsocksStatus"};
    tally.count(kStatus, answered(client.call(kPaths[static_cast<std::size_t>(round) % kPaths.size()], {""},
                                              options)));
  }

  // Opens a pong stream, reads one to three pongs and drops it.
  void pong_stream(ControlClient& client, int round) const {
    ControlStream stream(client, "/pelorine.VPN/SystemPong", {""}, options);
    int pongs = 0;
    while (pongs < 1 + round % 3 && !next_command(stream).empty()) ++pongs;
    tally.count(kPong, pongs > 0);
    stream.cancel();
    stream.finish();
  }

  // Starts WireGuard (connected, or refused while another client's start runs), drops the stream, stops.
  void tunnel(ControlClient& client) const {
    bool ok = false;
    {
      ControlStream stream(client, "/pelorine.VPN/WireguardStart", {start_request}, options);
      for (std::string command = next_command(stream); !command.empty(); command = next_command(stream)) {
        if (command == "wireguard-connected" || command == "wireguard-error") {
          ok = true;
          break;
        }
      }
      stream.cancel();
      stream.finish();
    }
    tally.count(kTunnel, ok && answered(client.call("/pelorine.VPN/WireguardStop", {""}, options)));
  }

  void run(int id) const {
    tally.running.fetch_add(1);
    ControlClient client(port);
    for (int round = 0; Clock::now() < end; ++round) {
      if (only != kKinds) {
        if (only == kStatus) status_calls(client, round);
        if (only == kPong) pong_stream(client, round);
        if (only == kTunnel) tunnel(client);
      } else if (id < kTunnelClients) {
        tunnel(client);
      } else if ((id + round) % 4 == 0) {
        pong_stream(client, round);
      } else {
        status_calls(client, round);
      }
    }
    tally.running.fetch_sub(1);
  }
};

int seconds_to_run(int argc, char** argv) {
  const char* text = std::getenv("HALVANE_LOAD_SECONDS");
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--seconds") text = argv[i + 1];
  const int seconds = text != nullptr ? std::atoi(text) : 60;
  return seconds > 0 ? seconds : 60;
}

// Polls until the daemon's threads and descriptors are back at `before`, for at most `limit`.
Figures settled(pid_t pid, const Figures& before, std::chrono::seconds limit) {
  const auto give_up = Clock::now() + limit;
  Figures now = measure(pid);
  while (Clock::now() < give_up && (now.threads > before.threads || now.descriptors > before.descriptors)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    now = measure(pid);
  }
  return now;
}

}  // namespace

// HALVANE_LOAD_ONLY=status|pong|tunnel runs one kind of call on every client, to tell where a cost comes
// from.
Kind only_kind() {
  const char* text = std::getenv("HALVANE_LOAD_ONLY");
  for (int kind = 0; text != nullptr && kind < kKinds; ++kind)
    if (std::string(text) == std::array{"status", "pong", "tunnel"}[static_cast<std::size_t>(kind)])
      return static_cast<Kind>(kind);
  return kKinds;
}

int main(int argc, char** argv) {
  const int seconds = seconds_to_run(argc, argv);
  const Kind only = only_kind();
  const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::filesystem::path root = halvane::testing::prepare_daemon_environment(bin);
  const std::filesystem::path resource_dir = root / "ProgramData" / "Halvane" / "tunnel";
  std::filesystem::create_directories(resource_dir);
  const std::uint16_t port = halvane::testing::free_local_port();
  setenv("HALVANE_GRPC_PORT", std::to_string(port).c_str(), 1);
  setenv("HALVANE_PONG_INTERVAL_MS", "20", 1);

  const std::optional<halvane::testing::BenchDaemon> daemon = halvane::testing::start_bench_daemon(bin, root, true);
  if (!daemon) {
    std::fprintf(stderr, "daemon ended before it was ready\n");
    return 1;
  }
  const pid_t pid = daemon->pid;
  const std::string& token = daemon->token;
  const halvane::proto::WireguardStartRequest start{
      .private_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
      .address = "10.2.0.2/32",
      .dns = "1.1.1.1",
      .peers = {{.public_key = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
                 .endpoint = "203.0.113.5:51820",
                 .allowed_ips = {"0.0.0.0/0"}}},
      .resource_path = resource_dir.string()};
  const CallOptions options{.token = token};

  // A short burst of the same load first, so that pools that grow on first use count as "before".
  Tally warm_up;
  Tally tally;
  Figures before;
  for (Tally* round : {&warm_up, &tally}) {
    const bool warming = round == &warm_up;
    const Load load{port,
                    options,
                    halvane::proto::encode(start),
                    Clock::now() + std::chrono::seconds(warming ? 2 : seconds),
                    *round,
                    only};
    std::vector<std::thread> clients;
    for (int id = 0; id < kClients; ++id) clients.emplace_back([&load, id] { load.run(id); });
    // A call that never ends would hold its client: give up on the run a minute after its end.
    std::thread([end = load.end, &running = round->running, pid] {
      std::this_thread::sleep_until(end + std::chrono::seconds(60));
      if (running.load() == 0) return;
      std::printf("FAIL: %d clients still wait for an answer a minute after the run\n", running.load());
      std::fflush(stdout);
      kill(pid, SIGKILL);
      _exit(1);
    }).detach();
    for (auto& client : clients) client.join();
    ControlClient(port).call("/pelorine.VPN/WireguardStop", {""}, options);
    if (warming) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      before = measure(pid);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Figures after = settled(pid, before, std::chrono::seconds(20));
  const bool alive = waitpid(pid, nullptr, WNOHANG) == 0;
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);

  long unanswered = 0;
  std::printf("%d clients for %d s (%d of them starting and stopping WireGuard)\n", kClients, seconds,
              kTunnelClients);
  for (int kind = 0; kind < kKinds; ++kind) {
    std::printf("  %-22s %8ld answered, %ld not answered\n", kKindNames[kind], tally.answered[kind].load(),
                tally.unanswered[kind].load());
    unanswered += tally.unanswered[kind].load();
  }
  std::printf("daemon resident memory: %ld KiB before, %ld KiB after (%+ld KiB)\n", before.rss_kib,
              after.rss_kib, after.rss_kib - before.rss_kib);
  std::printf("daemon threads:         %ld before, %ld after\n", before.threads, after.threads);
  std::printf("daemon descriptors:     %ld before, %ld after\n", before.descriptors, after.descriptors);
  bool failed = false;
  if (!alive) std::printf("FAIL: the daemon ended during the run\n"), failed = true;
  if (unanswered > 0) std::printf("FAIL: %ld calls not answered\n", unanswered), failed = true;
  if (after.threads > before.threads) std::printf("FAIL: threads left behind\n"), failed = true;
  if (after.descriptors > before.descriptors) std::printf("FAIL: descriptors left behind\n"), failed = true;
  return failed ? 1 : 0;
}
