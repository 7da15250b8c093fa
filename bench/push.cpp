// Push messages through the program: the median time from the stand-in push service sending a
// data message to the program's "fcm://message" (the notification is shown before the event is
// emitted, so the figure covers both), on loopback, and the program's memory (resident, and the
// heap in use) after 1,000 messages (warm), 5,000 and 10,000. The harness keeps none of the events
// and notifications it is handed, so what grows is the program's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

#include "base/async/task.hpp"
#include "push/listener.hpp"
#include "testing/support/gui/push_test_app.hpp"
#include "push/registration.hpp"
#include "testing/support/proc_stats.hpp"
#include "testing/support/web_push_sender.hpp"

using namespace halvane;
namespace support = halvane::testing;

namespace {

// Lower-case hex, two digits a byte with the high half first: the byte 0xAF becomes "af". The loop
// reads unsigned char because a negative char would shift to a negative index into kDigits.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Nanoseconds on CLOCK_MONOTONIC, so a change of the wall clock during the run cannot bend a
// latency. The seconds are widened to 64 bits before the multiplication.
std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Memory {
  long resident_kib;
  long heap_kib;
};

// Resident pages and the bytes malloc has handed out, both in KiB. Reading both tells memory still
// in use from memory that was freed but stays with the process.
Memory memory() {
  return {support::resident_kib(::getpid()), long(mallinfo2().uordblks / 1024)};
}

}  // namespace

int main() {
  support::Sandbox outer;
  support::PushServer server(outer.root());
  gui::push::PushTestApp app(gui::push::stand_in_settings(server));
  std::size_t arrivals = 0;
  std::int64_t last_arrival = 0;
  std::mutex mutex;
  app.app().listen("fcm://message", [&](const webshell::Json&) {
    // The count and the time stamp change under one lock, so whoever sees the new count also reads
    // the stamp that belongs to it.
    std::lock_guard lock(mutex);
    ++arrivals;
    last_arrival = monotonic_ns();
  });
  auto listener = async::spawn(app.runtime.executor(), gui::push::run_push_listener(app.app()), "run_push_listener");
  // The sends below need an open connection, so the run goes on once the listener has reported its
  // status.
  if (!app.wait_for("fcm://status", 1)) {
    std::fprintf(stderr, "the listener did not connect\n");
    return 1;
  }
  app.keep_records(false);
  auto keys = app.runtime.block_on(gui::push::load_or_register(app.app())).value().keys;
  // Sealed once and reused for every message, which keeps the cost of encryption out of the
  // measured times. The keys must be the ones the listener's registration holds, or the program
  // could not open the record.
  auto sealed = support::seal_web_push(keys.public_key, keys.auth_secret,
                                       support::padded_record(R"({"title":"Halvane","body":"Your connection is ready"})"));
  nlohmann::json message = {{"action", "data"},
                            {"app_data", nlohmann::json::array({nlohmann::json::array({"crypto-key", sealed.crypto_key}),
                                                                 nlohmann::json::array({"encryption", sealed.encryption})})},
                            {"raw_data", hex(sealed.raw_data)}};
  auto received = [&] {
    std::lock_guard lock(mutex);
    return arrivals;
  };
  auto send = [&](const std::string& id, int count) {
    // Read before the send: a message that arrives before the wait begins would otherwise be
    // counted in the starting value, and the wait would never end.
    const std::size_t before = received();
    nlohmann::json action = message;
    action["persistent_id"] = id;
    // One action asks for `count` messages, and send() returns when that many more events have
    // arrived.
    action["count"] = count;
    if (!server.act(action)) {
      std::fprintf(stderr, "the stand-in has no connection\n");
      std::exit(1);
    }
    while (received() < before + static_cast<std::size_t>(count)) std::this_thread::sleep_for(std::chrono::microseconds(50));
  };

  std::vector<double> latencies;
  for (int round = 0; round < 200; ++round) {
    send("latency-" + std::to_string(round), 1);
    // send() has returned, so this stamp belongs to the message that just arrived. The next round
    // starts after both stamps are read, so the pairs cannot mix.
    const std::int64_t sent = server.mcs()["last_sent_ns"].get<std::int64_t>();
    std::lock_guard lock(mutex);
    latencies.push_back(double(last_arrival - sent) / 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  // With 200 sorted values the median is the one at index 100 and the p90 the one at index 180.
  std::printf("send to \"fcm://message\": median %.3f ms, p90 %.3f ms over %zu messages\n",
              latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.size());

  auto send_batches = [&](std::string_view name, int from, int to) {
    for (int batch = from; batch < to; ++batch) send(std::string(name) + "-" + std::to_string(batch), 100);
  };
  // Batches are 100 messages each, so batch numbers 10, 50 and 100 mark 1,000, 5,000 and 10,000
  // messages. Each range starts where the last one ended, so no batch id is used twice.
  send_batches("load", 0, 10);
  const Memory warm = memory();
  send_batches("load", 10, 50);
  const Memory middle = memory();
  send_batches("load", 50, 100);
  const Memory loaded = memory();
  std::printf("resident memory: %ld KiB after 1,000 messages, %ld KiB after 5,000, %ld KiB after 10,000 (%+ld KiB)\n",
              warm.resident_kib, middle.resident_kib, loaded.resident_kib, loaded.resident_kib - warm.resident_kib);
  std::printf("heap in use: %ld KiB after 1,000 messages, %ld KiB after 5,000, %ld KiB after 10,000 (%+ld KiB)\n",
              warm.heap_kib, middle.heap_kib, loaded.heap_kib, loaded.heap_kib - warm.heap_kib);
  std::printf("notifications shown: %zu\n", app.shell->notifications_shown());

  // The listener works on the app, and its events reach the lambda that captures this function's
  // locals, so the task has to be finished before they are destroyed.
  listener.abort();
  while (!listener.is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}
