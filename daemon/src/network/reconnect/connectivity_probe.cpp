/*
 * Supplies the probe that opens a real TCP connection and reports whether that worked.
 */
#include "network/reconnect/connectivity_probe.hpp"

#include <system_error>

namespace halvane::daemon {

ConnectivityProbe tcp_connect_probe() {
  return [](asio::ip::tcp::endpoint endpoint) -> asio::awaitable<bool> {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    std::error_code error;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    // A cancelled connect is thrown on, so that a probe cut short does not pass for an unreachable
    // address.
    if (error == asio::error::operation_aborted) throw std::system_error(error);
    std::error_code ignored;
    socket.close(ignored);
    co_return !error;
  };
}

}  // namespace halvane::daemon
