// Start-up of the daemon in the console on the Windows stand-in: time from
// exec to ready (its control port accepts a connection) and resident memory
// once ready, over repeated runs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/control_client.hpp"
#include "testing/support/bench_env.hpp"
#include "testing/support/proc_stats.hpp"

// Spawns the daemon's binary anew for each run and times it from just before the spawn until a
// loopback TCP connect succeeds. Each run puts its port into the environment that the child
// inherits, reads the child's memory while it still lives, then interrupts and reaps it, so two
// runs never overlap. main keeps the samples and sorts them by time before it prints the figures.
extern char** environ;

namespace {

using halvane::testing::resident_kib;

constexpr int kRuns = 20;

// Tries once, on a new socket. The kernel completes the handshake for a listening port, so true
// means that the daemon listens, not that it has answered a request.
bool accepts_connection(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

struct Sample {
  double ready_ms;
  long rss_kib;
};

Sample run_once(const std::filesystem::path& daemon) {
  const std::uint16_t port = halvane::testing::free_local_port();
  // Must come before the spawn, which passes environ on; the 1 replaces the port of the run
  // before.
  setenv("HALVANE_GRPC_PORT", std::to_string(port).c_str(), 1);
  const int null = open("/dev/null", O_WRONLY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's stdout goes to /dev/null, so its output stays out of the printed figures; its
  // stderr remains visible.
  posix_spawn_file_actions_adddup2(&actions, null, 1);
  char* argv[] = {const_cast<char*>(daemon.c_str()), nullptr};
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, daemon.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  close(null);
  while (!accepts_connection(port)) {
    // With WNOHANG this gives 0 while the child runs. Without the check, a daemon that died early
    // would leave the loop polling forever.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "daemon ended before it was ready\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto ready = std::chrono::steady_clock::now();
  // Read after the clock has stopped, so it adds nothing to the time, and before the kill, while
  // the process still has memory to count.
  const long rss = resident_kib(pid);
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  return {std::chrono::duration<double, std::milli>(ready - start).count(), rss};
}

}  // namespace

int main() {
  const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::filesystem::path root = halvane::testing::prepare_daemon_environment(bin);

  std::vector<Sample> samples;
  for (int i = 0; i < kRuns; ++i) samples.push_back(run_once(bin / "halvanevpn-daemon"));
  std::filesystem::remove_all(root);

  std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.ready_ms < b.ready_ms; });
  long max_rss = 0;
  for (const auto& s : samples) max_rss = std::max(max_rss, s.rss_kib);
  std::printf("daemon start-up over %d runs: exec to ready median %.2f ms (min %.2f, max %.2f)\n", kRuns,
              samples[kRuns / 2].ready_ms, samples.front().ready_ms, samples.back().ready_ms);
  std::printf("daemon resident memory when ready: median %ld KiB, max %ld KiB\n", samples[kRuns / 2].rss_kib,
              max_rss);
  return 0;
}
