#pragma once
// The system methods: the daemon's process ID, and the pong stream on which
// the GUI program judges that the daemon is reachable.

#include <asio/awaitable.hpp>

#include "ipc/responses.hpp"
#include "ipc/vpn_service.hpp"

namespace halvane::daemon {

// Number of "system-pong" messages in one stream.
inline constexpr unsigned kPongLimit = 60;

// "system-pid" with {"pid":N}.
ResponseStream system_pid();

// "system-pong" with {"count":n,"pong":true} at once and then every
// pong interval, 60 times; the stream ends one interval after the 60th, or at
// the first send after the client has gone.
asio::awaitable<ResponseStream> system_pong(const ServiceContext& context);

}  // namespace halvane::daemon
