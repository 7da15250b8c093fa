#pragma once
// The connectivity probe of the offline gate: can this machine open a TCP
// connection to one address? The manager limits each probe to 2 s on its clock;
// tests put in a probe of their own so that nothing leaves the machine.

#include <asio.hpp>
#include <functional>

namespace halvane::daemon {

// True when a connection to the endpoint was established (and closed again).
// Must end when cancelled.
using ConnectivityProbe = std::function<asio::awaitable<bool>(asio::ip::tcp::endpoint)>;

// Opens a TCP connection to the endpoint and closes it at once; a refused or
// unreachable address answers false.
ConnectivityProbe tcp_connect_probe();

}  // namespace halvane::daemon
