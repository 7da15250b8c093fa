#pragma once
// The running tool as each platform watches and ends it.

#include <memory>

#include "base/spawn.hpp"
#include "network/cli_reconnect/cli_process.hpp"

namespace halvane::daemon {

// Takes over a started tool: waits for it, ends it, and kills it when dropped while running.
std::unique_ptr<CliProcess> adopt_cli_process(process::SpawnedChild child);

}  // namespace halvane::daemon
