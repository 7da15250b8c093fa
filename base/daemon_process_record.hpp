#pragma once
// The record by which the daemon names its own process: the file "daemon_process.json" in the
// daemon's "run" folder, beside the auth token. Only SYSTEM and the administrators may write
// there, so a GUI program that finds the listener on the daemon's port named in it knows the
// listener is the daemon without asking for its token, which a standard user may not open.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane {

inline constexpr std::string_view kDaemonProcessFile = "daemon_process.json";

struct DaemonProcessRecord {
  std::uint32_t pid = 0;
  // When the process was created, as the system's process table gives it (100-ns intervals
  // since 1601-01-01 UTC), so that a later process with the same identifier is not taken for it.
  std::uint64_t created = 0;
  bool operator==(const DaemonProcessRecord&) const = default;
};

// {"pid":<pid>,"created":<created>}
std::string encode_daemon_process(const DaemonProcessRecord& record);
// Fails with what is wrong: not JSON, or "$.pid" / "$.created" missing or not an unsigned number.
Result<DaemonProcessRecord> decode_daemon_process(std::string_view text);

}  // namespace halvane
