// WireGuard connect through the daemon on the Windows stand-in: time from
// sending WireguardStart to the stream's "wireguard-connected", over repeated
// start/stop rounds, and the daemon's resident memory with one tunnel up.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

extern char** environ;

namespace {

using halvane::testing::CallOptions;
using halvane::testing::resident_kib;
using halvane::testing::ControlClient;
using halvane::testing::ControlStream;

constexpr int kRounds = 30;

// The peer's endpoint lies in a block reserved for documentation, so it belongs to no real host.
halvane::proto::WireguardStartRequest start_request(const std::filesystem::path& resource_dir) {
  return {.private_key = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=",
          .address = "10.2.0.2/32",
          .dns = "1.1.1.1",
          .peers = {{.public_key = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
                     .endpoint = "203.0.113.5:51820",
                     .allowed_ips = {"0.0.0.0/0"}}},
          .resource_path = resource_dir.string()};
}

// The command of the next response, or "" once the stream has ended.
std::string next_command(ControlStream& stream) {
  auto bytes = stream.next();
  if (!bytes) return "";
  auto response = halvane::proto::decode<halvane::proto::Response>(*bytes);
  // An undecodable response gives "?", which differs from the empty string of an ended stream, so
  // the caller keeps reading after it.
  return response ? response->command : "?";
}

}  // namespace

int main() {
  const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::filesystem::path root = halvane::testing::prepare_daemon_environment(bin);
  const std::filesystem::path resource_dir = root / "ProgramData" / "Halvane" / "tunnel";
  std::filesystem::create_directories(resource_dir);
  const std::uint16_t port = halvane::testing::free_local_port();
  // Set before the daemon is started, so that a process inheriting this environment sees the port
  // that the clients below connect to.
  setenv("HALVANE_GRPC_PORT", std::to_string(port).c_str(), 1);

  const std::optional<halvane::testing::BenchDaemon> daemon = halvane::testing::start_bench_daemon(bin, root, false);
  if (!daemon) {
    std::fprintf(stderr, "daemon ended before it was ready\n");
    return 1;
  }
  const pid_t pid = daemon->pid;
  // A reference into `daemon`, which stays alive until main returns.
  const std::string& token = daemon->token;
  const CallOptions options{.token = token};
  const std::string request = halvane::proto::encode(start_request(resource_dir));

  ControlClient client(port);
  // A second client carries the stop calls, while the first one's stream is still open.
  ControlClient stopper(port);
  std::vector<double> samples;
  long rss_with_tunnel = -1;
  for (int round = 0; round < kRounds; ++round) {
    // Taken before the stream is created, so the sample includes sending the request and
    // everything up to the awaited response.
    const auto sent = std::chrono::steady_clock::now();
    ControlStream stream(client, "/pelorine.VPN/WireguardStart", {request}, options);
    std::string command;
    // Other responses are skipped. The loop ends on success, on an error response or on the end of
    // the stream, and only success gives a sample.
    do {
      command = next_command(stream);
    } while (!command.empty() && command != "wireguard-connected" && command != "wireguard-error");
    if (command != "wireguard-connected") {
      std::fprintf(stderr, "round %d: the start ended with \"%s\"\n", round, command.c_str());
      return 1;
    }
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    // Read in the last round before the stop is sent, while the tunnel is still up; the earlier
    // rounds have by then left their mark on the figure too.
    if (round == kRounds - 1) rss_with_tunnel = resident_kib(pid);
    // Stop, cancel and finish all come before the next round's clock starts, so teardown is not
    // part of any sample.
    stopper.call("/pelorine.VPN/WireguardStop", {""}, options);
    stream.cancel();
    stream.finish();
  }
  // The daemon is ended and reaped before its folder tree is removed, so it is no longer using
  // those files.
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);

  std::sort(samples.begin(), samples.end());
  // A failed round leaves main early, so there are exactly kRounds samples here. With 30 sorted
  // samples the median shown is the one at index 15, the upper of the two middle ones.
  std::printf(
      "WireguardStart to \"wireguard-connected\" over %d rounds: median %.2f ms (min %.2f, max %.2f)\n",
      kRounds, samples[kRounds / 2], samples.front(), samples.back());
  std::printf("daemon resident memory with one tunnel up: %ld KiB\n", rss_with_tunnel);
  return 0;
}
