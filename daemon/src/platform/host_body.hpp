#pragma once
// The body both hosts run on the runtime: branding, configuration, single
// instance, Ctrl+C watcher, the control service, then the control server until
// it fails or a stop arrives, then the clean-up.

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string_view>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "network/reconnect/reconnect_types.hpp"

namespace halvane::daemon {

enum class HostKind { Console, Service };

// An extra stop source of the service host; finishes when a stop arrives.
using StopWatcher = std::function<asio::awaitable<void>()>;

// Runs the daemon until a stop. A refused start returns the error on the
// console and success (after logging it) under the Service Control Manager.
// A failed control server, or a control service that cannot be built, returns
// the error on both. The service's tasks and blocking work (firewall,
// adapters, resolvers) run on `runtime`; both reconnect managers follow
// `reconnect_policy`. An enabled kill switch stays in force after the stop; the
// next start removes it.
asio::awaitable<Status> run_host_body(HostKind kind, std::optional<StopWatcher> service_stop,
                                      async::Runtime& runtime, ReconnectConfig reconnect_policy);

}  // namespace halvane::daemon
