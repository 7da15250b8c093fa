/*
 * Makes chosen calls fail, wait or stop for good, as told by entries in a JSON state file. Entries
 * are keyed by call name, and the one under kAnyCall applies whatever the call. injected_fault
 * counts the call in the file, decides there what should happen, and acts on it once the update is
 * over. Its result is the error code the caller should report, or nullopt to carry on.
 */
#include "winsim/faults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "winerror.h"
#include "winsim/state.hpp"
#include "winsim/store.hpp"

namespace winsim {
namespace {

constexpr std::string_view kFaultsFile = "faults.json";

// Whether the call numbered `calls` falls in the entry's failing range.
bool fails(const Json& entry, std::uint64_t calls) {
  // With neither field set, only the first call fails. With nth 3 and times 2, calls 3 and 4 fail;
  // times 0 means every call from nth on.
  const std::uint64_t nth = entry.value("nth", std::uint64_t{1});
  const std::uint64_t times = entry.value("times", std::uint64_t{1});
  return calls >= nth && (times == 0 || calls < nth + times);
}

// Announces "<pid> <call>\n" on the test's pause FIFO (waiting until the
// test reads it) and then stops this thread for good: the test kills the
// process here.
[[noreturn]] void pause_forever(const std::string& call) {
  const std::string fifo = (state_dir() / std::string(kPauseFifo)).string();
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    const std::string line = std::to_string(::getpid()) + " " + call + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  } else {
    std::fprintf(stderr, "winsim: fault injection: no pause FIFO %s\n", fifo.c_str());
  }
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

}  // namespace

std::optional<std::uint32_t> injected_fault(std::string_view call) {
  const std::string key(call);
  auto peek = read_state(kFaultsFile);
  // This saves rewriting the file when no entry concerns the call. A failed read does not end here
  // but goes on to update_state.
  if (peek && !peek->contains(key) && !peek->contains(std::string(kAnyCall))) return std::nullopt;
  // These are filled in by the lambda and used after it, so that no sleep or pause happens inside
  // update_state.
  std::optional<std::uint32_t> fault;
  bool pause = false;
  std::uint64_t delay_ms = 0;
  auto counted = update_state(kFaultsFile, [&](Json& doc) -> Outcome<void> {
    // Both entries are counted. If both apply, the longer delay wins and the error of the kAnyCall
    // entry replaces the named one.
    for (const std::string& name : {key, std::string(kAnyCall)}) {
      if (!doc.contains(name)) continue;
      Json& entry = doc[name];
      try {
        const std::uint64_t calls = entry.value("calls", std::uint64_t{0}) + 1;
        entry["calls"] = calls;
        if (!fails(entry, calls)) continue;
        delay_ms = std::max(delay_ms, entry.value("delay_ms", std::uint64_t{0}));
        if (entry.value("pause", false)) {
          pause = true;
        } else if (entry.contains("error") || !entry.contains("delay_ms")) {
          // An entry with only a delay does not get here. One with neither error nor delay does,
          // and at() then throws, which is reported as invalid data.
          fault = entry.at("error").get<std::uint32_t>();
        }
      } catch (const Json::exception& e) {
        return failure(ERROR_INVALID_DATA, "faults.json: \"" + name + "\": " + e.what());
      }
    }
    return {};
  });
  if (!counted) std::fprintf(stderr, "winsim: fault injection: %s\n", counted.error().detail.c_str());
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  if (pause) pause_forever(key);
  return fault;
}

}  // namespace winsim
