// One control call through the daemon against the same call through a bare
// grpc++ generic server that answers with one `Response`: SystemPid latency
// (median, 99th percentile, ratio), calls per second with 16 concurrent
// clients, and the daemon's resident memory after 100,000 calls.

#include <fcntl.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proto/codec.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/bench_env.hpp"
#include "testing/support/proc_stats.hpp"

// Handed to posix_spawn, so the children get this process's environment with the port set by
// setenv.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using halvane::testing::CallOptions;
using halvane::testing::resident_kib;
using halvane::testing::ControlClient;

// Made on each server before the measured rounds and not recorded.
constexpr int kWarmUpCalls = 500;
constexpr int kLatencyCalls = 10000;  // on each server
// Each turn makes kLatencyCalls / kLatencyRounds calls, here 100. Keep the division exact, or the
// integer result drops calls and the printed totals no longer match.
constexpr int kLatencyRounds = 100;
constexpr int kConcurrentClients = 16;
constexpr int kMemoryCalls = 100000;
// The bare servers accept the same path, because a generic service takes any method name.
constexpr const char* kPath = "/pelorine.VPN/SystemPid";

// The smallest server that reads the request to its end and answers with one Response.
class BareService final : public grpc::CallbackGenericService {
 public:
  // The response is encoded once here, so a call on the bare server pays for transport only and
  // not for building the message.
  BareService() {
    const std::string bytes = halvane::proto::encode(halvane::proto::Response{
        .command = "system-pid", .success = true, .payload = "{\"pid\":" + std::to_string(::getpid()) + "}"});
    grpc::Slice slice(bytes);
    response_ = grpc::ByteBuffer(&slice, 1);
  }

  // Each call gets its own reactor, which owns itself from here on and is freed in OnDone.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Reactor final : public grpc::ServerGenericBidiReactor {
     public:
      // The first read starts in the constructor, and from then on the callbacks drive the call:
      // reads until the client has finished sending, then one write together with the status.
      explicit Reactor(const grpc::ByteBuffer& response) : response_(response) { StartRead(&in_); }
      void OnReadDone(bool ok) override {
        // Each message overwrites the previous one, as its content is not used. A false `ok` means
        // there is nothing more to read.
        if (ok) return StartRead(&in_);
        StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
      }
      // The last callback gRPC makes on a reactor, so nothing touches the object after it is
      // deleted.
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer in_;
      // A member, because the buffer must stay valid until the write has completed, after
      // OnReadDone has returned.
      grpc::ByteBuffer response_;
    };
    return new Reactor(response_);
  }

 private:
  grpc::ByteBuffer response_;
};

struct Latency {
  double median_us;
  double p99_us;
};

// A server under measurement and the latencies of its calls, in microseconds.
struct Measured {
  std::uint16_t port;
  std::vector<double> samples;
};

// Takes its own copy to sort, which callers avoid paying for by moving theirs in. The samples must
// not be empty: with 10,000 of them it reads indexes 5000 and 9900.
Latency summary(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// One client per server, set up alike and sending the same request (token
// included); after a warm-up, rounds rotate over the servers so that a change
// in the machine's load falls on all of them alike.
void measure_latency(const std::vector<Measured*>& servers, const CallOptions& options) {
  std::vector<std::unique_ptr<ControlClient>> clients;
  for (const Measured* server : servers) clients.push_back(std::make_unique<ControlClient>(server->port));
  // Runs a batch of calls one after another on one server. Only the call itself lies between the
  // two clock readings; checking and storing the result come after.
  const auto run = [&](std::size_t index, int calls, bool record) {
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      const auto result = clients[index]->call(kPath, {""}, options);
      const auto end = Clock::now();
      // A failed call ends the whole benchmark, since its duration would say nothing about the
      // latency of a working one.
      if (result.code != grpc::StatusCode::OK || result.responses.size() != 1) {
        std::fprintf(stderr, "call failed: %d %s\n", static_cast<int>(result.code), result.message.c_str());
        std::exit(1);
      }
      if (record)
        servers[index]->samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  };
  for (std::size_t i = 0; i < servers.size(); ++i) run(i, kWarmUpCalls, false);
  for (int round = 0; round < kLatencyRounds; ++round) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      // The starting server shifts each round: with three servers the order is 0 1 2, then 1 2 0,
      // then 2 0 1, so none is always measured right after the same point in a round.
      run((round + i) % servers.size(), kLatencyCalls / kLatencyRounds, true);
    }
  }
}

// Serves the bare server in this process until standard input ends; its port
// goes to standard output.
int serve_bare() {
  BareService bare;
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 asks the system for a free port, which is stored in `port` once the server has started.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&bare);
  auto server = builder.BuildAndStart();
  std::printf("%d\n", port);
  // Standard output is a pipe here and so fully buffered; without the flush the parent would wait
  // for a port that never arrives.
  std::fflush(stdout);
  char ignored[64];
  // Blocks until the parent closes its end of the pipe, which also happens when the parent dies,
  // so the server does not outlive it.
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  server->Shutdown();
  return 0;
}

// The same bare server in a process of its own, as the daemon is.
struct BareProcess {
  pid_t pid = 0;
  int input = -1;  // closing it ends the server
  std::uint16_t port = 0;
};

BareProcess start_bare_process(const std::filesystem::path& self) {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  // The child must not keep the writing end of its own standard input, or it would never see the
  // end of input and would not stop.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--bare-server"), nullptr};
  BareProcess bare;
  if (posix_spawn(&bare.pid, self.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  bare.input = to_child[1];
  // One byte stays zero at the end, so the text is terminated even if no newline comes.
  char line[16] = {};
  // The parent has closed its copy of the writing end, so if the child exits early the read
  // returns 0 instead of blocking. The line then stays empty and the port parses as 0, which is
  // reported below.
  std::size_t got = 0;
  while (got < sizeof line - 1 && ::read(from_child[0], line + got, 1) == 1 && line[got] != '\n') ++got;
  ::close(from_child[0]);
  bare.port = static_cast<std::uint16_t>(std::strtoul(line, nullptr, 10));
  if (bare.port == 0) {
    std::fprintf(stderr, "the bare server process did not start\n");
    std::exit(1);
  }
  return bare;
}

// Runs `total` calls spread over 16 clients; calls per second.
double concurrent_calls(std::uint16_t port, const CallOptions& options, int total) {
  // Shared by all the client threads, hence atomic.
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kConcurrentClients; ++c) {
    clients.emplace_back([&, c] {
      ControlClient client(port);
      // The first `total % kConcurrentClients` clients take one call more: 20 calls over 16
      // clients give four clients two calls and the others one.
      const int calls = total / kConcurrentClients + (c < total % kConcurrentClients ? 1 : 0);
      for (int i = 0; i < calls; ++i) {
        if (client.call(kPath, {""}, options).code != grpc::StatusCode::OK) ++failures;
      }
    });
  }
  // All threads are joined before the clock is read, so the rate covers the slowest client and the
  // captured locals are no longer in use.
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures > 0) std::fprintf(stderr, "%d calls failed\n", failures.load());
  return total / seconds;
}

}  // namespace

int main(int argc, char** argv_in) {
  // start_bare_process runs this same executable with this argument; it must be handled before any
  // of the daemon's setup.
  if (argc == 2 && std::string_view(argv_in[1]) == "--bare-server") return serve_bare();
  const auto self = std::filesystem::canonical("/proc/self/exe");
  const auto bin = self.parent_path();
  const std::filesystem::path root = halvane::testing::prepare_daemon_environment(bin);
  const std::uint16_t daemon_port = halvane::testing::free_local_port();
  // Must come before the spawn, which copies the environment as it stands at that moment.
  setenv("HALVANE_GRPC_PORT", std::to_string(daemon_port).c_str(), 1);

  const std::filesystem::path daemon = bin / "halvanevpn-daemon";
  char* argv[] = {const_cast<char*>(daemon.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, daemon.c_str(), nullptr, nullptr, argv, environ) != 0) return 1;

  // Ready once the token file is there: it is written after the port is bound.
  const auto token_path = root / "ProgramData" / "Halvane" / "run" / "auth_token";
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(token_path)) {
    // With WNOHANG, waitpid returns the pid only if the daemon has already exited, so an early
    // failure is noticed at once instead of after 30 seconds.
    if (Clock::now() > give_up || waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "the daemon did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string token;
  // Reads up to the first whitespace, so a trailing newline does not become part of the token.
  std::ifstream(token_path) >> token;
  // The baseline, taken before the daemon has served any call from this program.
  const long rss_start = resident_kib(pid);
  const CallOptions with_token{.token = token};

  // This server shares the process with the measuring clients, while the one spawned below runs
  // apart from them as the daemon does. Comparing the two shows what the process boundary itself
  // costs.
  BareService bare;
  int bare_port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &bare_port);
  builder.RegisterCallbackGenericService(&bare);
  auto bare_server = builder.BuildAndStart();

  const BareProcess bare_process = start_bare_process(self);

  Measured daemon_calls{.port = daemon_port};
  Measured bare_calls{.port = static_cast<std::uint16_t>(bare_port)};
  Measured bare_process_calls{.port = bare_process.port};
  // The token goes to the bare servers as well, so that all three handle requests of the same
  // size, though only the daemon has a use for it.
  measure_latency({&daemon_calls, &bare_calls, &bare_process_calls}, with_token);
  const Latency daemon_latency = summary(std::move(daemon_calls.samples));
  const Latency bare_latency = summary(std::move(bare_calls.samples));
  const Latency bare_process_latency = summary(std::move(bare_process_calls.samples));
  // Taken after the warm-up and latency calls, 10,500 in all on the daemon, so that first-use
  // allocations are not counted as growth in the next step.
  const long rss_warm = resident_kib(pid);
  // Fewer calls than for the daemon are enough here, since the result is a rate; the daemon's
  // count is larger because the same run also serves the memory figure.
  const double bare_rate = concurrent_calls(bare_calls.port, with_token, 20000);
  const double daemon_rate = concurrent_calls(daemon_port, with_token, kMemoryCalls);
  const long rss_after = resident_kib(pid);
  (void)concurrent_calls(daemon_port, with_token, kMemoryCalls);
  // A second identical batch tells memory that has settled from memory that keeps growing: a leak
  // per call would show up again in the difference from rss_after.
  const long rss_again = resident_kib(pid);

  std::printf("SystemPid latency over %d calls on each server (one client each, %d rounds taking turns):\n",
              kLatencyCalls, kLatencyRounds);
  std::printf("  daemon            median %.1f us, p99 %.1f us\n", daemon_latency.median_us,
              daemon_latency.p99_us);
  std::printf("  bare grpc++ server median %.1f us, p99 %.1f us\n", bare_latency.median_us,
              bare_latency.p99_us);
  std::printf("  ratio daemon/bare  median %.2f (goal <= 1.3), p99 %.2f\n",
              daemon_latency.median_us / bare_latency.median_us, daemon_latency.p99_us / bare_latency.p99_us);
  std::printf("  for reference, the bare server in a process of its own: median %.1f us, p99 %.1f us;\n",
              bare_process_latency.median_us, bare_process_latency.p99_us);
  std::printf("    ratio daemon/that server median %.2f, p99 %.2f\n",
              daemon_latency.median_us / bare_process_latency.median_us,
              daemon_latency.p99_us / bare_process_latency.p99_us);
  std::printf("SystemPid calls per second with %d concurrent clients: daemon %.0f, bare %.0f\n",
              kConcurrentClients, daemon_rate, bare_rate);
  std::printf("daemon resident memory: %ld KiB after start, %ld KiB after the first %d calls (one client)\n",
              rss_start, rss_warm, kLatencyCalls + kWarmUpCalls);
  std::printf("  %ld KiB after %d calls from %d clients (%+ld KiB), %ld KiB after %d more (%+ld KiB)\n",
              rss_after, kMemoryCalls, kConcurrentClients, rss_after - rss_warm, rss_again, kMemoryCalls,
              rss_again - rss_after);

  bare_server->Shutdown();
  ::close(bare_process.input);
  // Closing the input just before this ends the child's read loop; without that, the wait would
  // block for good.
  waitpid(bare_process.pid, nullptr, 0);
  // The daemon is stopped and reaped before the folder tree it ran in is removed.
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);
  return 0;
}
