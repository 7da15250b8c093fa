#include "winsim/faults.hpp"

#include <cstdio>
#include <string>

#include "winerror.h"
#include "winsim/store.hpp"

namespace winsim {
namespace {

constexpr std::string_view kFaultsFile = "faults.json";

// Whether the call numbered `calls` falls in the entry's failing range.
bool fails(const Json& entry, std::uint64_t calls) {
  const std::uint64_t nth = entry.value("nth", std::uint64_t{1});
  const std::uint64_t times = entry.value("times", std::uint64_t{1});
  return calls >= nth && (times == 0 || calls < nth + times);
}

}  // namespace

std::optional<std::uint32_t> injected_fault(std::string_view call) {
  const std::string key(call);
  auto peek = read_state(kFaultsFile);
  if (peek && !peek->contains(key)) return std::nullopt;
  std::optional<std::uint32_t> fault;
  auto counted = update_state(kFaultsFile, [&](Json& doc) -> Outcome<void> {
    if (!doc.contains(key)) return {};
    Json& entry = doc[key];
    try {
      const std::uint64_t calls = entry.value("calls", std::uint64_t{0}) + 1;
      entry["calls"] = calls;
      if (fails(entry, calls)) fault = entry.at("error").get<std::uint32_t>();
    } catch (const Json::exception& e) {
      return failure(ERROR_INVALID_DATA, "faults.json: \"" + key + "\": " + e.what());
    }
    return {};
  });
  if (!counted) std::fprintf(stderr, "winsim: fault injection: %s\n", counted.error().detail.c_str());
  return fault;
}

}  // namespace winsim
