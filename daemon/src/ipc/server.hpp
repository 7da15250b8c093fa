#pragma once
// The control server: gRPC over plain HTTP/2 on 127.0.0.1, serving
// `pelorine.VPN` behind the token gate until the daemon stops.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/async/clock.hpp"
#include "base/error.hpp"
#include "ipc/vpn_service.hpp"

namespace grpc {
class Server;
}

namespace halvane::daemon {

struct CallRouter;
class ControlService;

struct ServerOptions {
  async::Clock* clock = &async::system_clock();
  async::Clock::Duration pong_interval = std::chrono::seconds(60);
};

// The defaults, with the pong interval from HALVANE_PONG_INTERVAL_MS when it
// holds a number of milliseconds (a setting for tests).
ServerOptions server_options_from_environment();

class ControlServer {
 public:
  // Binds 127.0.0.1 at the service's port (0: any free port) and serves;
  // handlers run on `executor`, the runtime's (an io_context's or a strand
  // over one). Fails when the port cannot be bound.
  static Result<std::unique_ptr<ControlServer>> start(const VpnService& service, const ServerOptions& options,
                                                      asio::any_io_executor executor);
  // Closes the port and ends the open calls.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  ControlServer() = default;

  std::unique_ptr<ControlService> service_;
  std::unique_ptr<grpc::Server> server_;
  std::uint16_t port_ = 0;
};

// Serves until cancelled (the daemon stops) or a graceful stop arrives on the
// service's stop channel. The auth token file is written once the port is
// bound, so a copy that cannot bind leaves the running daemon's token alone.
// Errors: the port cannot be bound, or the token file cannot be written.
asio::awaitable<Status> run_grpc_server(VpnService service, ServerOptions options);

}  // namespace halvane::daemon
