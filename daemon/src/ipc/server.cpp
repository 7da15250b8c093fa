/*
 * Runs the gRPC server that carries the control service on the loopback address. start gathers the
 * service's parts and the options into a shared context, puts it with the token and executor into
 * a CallRouter, and registers one generic service that makes a CallReactor for each call.
 * run_grpc_server binds the port first, then writes the token file and the process record, and
 * waits for a stop; the server lives in its coroutine frame, so leaving the coroutine shuts it
 * down.
 */
#include "ipc/server.hpp"

#include <fmt/core.h>
#include <grpc/support/log.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <typeinfo>

#include "base/log.hpp"
#include "ipc/call_reactor.hpp"
#include "platform/process_record.hpp"

namespace halvane::daemon {

namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::server";
constexpr std::string_view kGrpcTarget = "halvane_daemon::ipc::grpc";

// The gRPC core's own receive limit. Above ours, so that our check answers
// oversize requests up to this size with the contract's status and text.
constexpr int kCoreReceiveLimit = 16 * 1024 * 1024;

// gRPC's own log records go to ours; its errors are ours to judge, so they
// arrive as warnings.
void forward_grpc_log(gpr_log_func_args* args) {
  const log::Level level = args->severity == GPR_LOG_SEVERITY_ERROR  ? log::Level::Warn
                           : args->severity == GPR_LOG_SEVERITY_INFO ? log::Level::Debug
                                                                     : log::Level::Trace;
  // Checked first so that a disabled level costs no write.
  if (log::enabled(level, kGrpcTarget)) log::write(level, kGrpcTarget, args->message);
}

// The io_context executor under the runtime's executor or a strand over it.
std::optional<asio::io_context::executor_type> runtime_context(const asio::any_io_executor& executor) {
  using Context = asio::io_context::executor_type;
  // An any_io_executor hides its concrete type, so each accepted type is tested by name. Any other
  // executor gives nullopt, which makes start fail.
  if (executor.target_type() == typeid(Context)) return *executor.target<Context>();
  if (executor.target_type() == typeid(asio::strand<Context>))
    return executor.target<asio::strand<Context>>()->get_inner_executor();
  return std::nullopt;
}

}  // namespace

// Takes every call whatever its method, as a generic service; paths are not registered with gRPC,
// so telling methods apart is left to the reactor and its router.
class ControlService final : public grpc::CallbackGenericService {
 public:
  explicit ControlService(std::shared_ptr<const CallRouter> router) : router_(std::move(router)) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* call) override {
    // gRPC does not take ownership of a reactor, which must stay alive until its OnDone has run.
    return new CallReactor(call, router_);
  }

 private:
  std::shared_ptr<const CallRouter> router_;
};

ServerOptions server_options_from_environment() {
  ServerOptions options;
  if (const char* value = std::getenv("HALVANE_PONG_INTERVAL_MS")) {
    const std::string_view text(value);
    unsigned milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    // Both conditions are needed: from_chars stops at the first character that is no digit and
    // still reports success. "250" gives 250 ms, while "250ms" stops at the "m" and is ignored
    // with a warning, as are a sign, a leading space or a value too large for unsigned.
    if (error == std::errc() && end == text.data() + text.size()) {
      options.pong_interval = std::chrono::milliseconds(milliseconds);
    } else {
      log::warn(kTarget, "Ignoring HALVANE_PONG_INTERVAL_MS={}: not a number of milliseconds", text);
    }
  }
  return options;
}

Result<std::unique_ptr<ControlServer>> ControlServer::start(const VpnService& service,
                                                            const ServerOptions& options,
                                                            asio::any_io_executor executor) {
  static std::once_flag log_forwarding;
  // The log function is one for the whole process, so it is set once however many servers are
  // started.
  std::call_once(log_forwarding, [] { gpr_set_log_function(forward_grpc_log); });

  auto context = std::make_shared<const ServiceContext>(ServiceContext{
      .openvpn = service.openvpn,
      .wireguard = service.wireguard,
      .kill_switch = service.kill_switch,
      .openvpn_reconnect = service.openvpn_reconnect,
      .wireguard_reconnect = service.wireguard_reconnect,
      .openvpn_config = service.openvpn_config,
      .wireguard_config = service.wireguard_config,
      .openvpn_cli_reconnect = service.openvpn_cli_reconnect,
      .wireguard_cli_reconnect = service.wireguard_cli_reconnect,
      .branding = service.branding,
      .shutdown_sender = service.shutdown_sender,
      .clock = options.clock,
      .pong_interval = options.pong_interval,
      .blocking_pool = service.blocking_pool,
      .read_caller_files = caller_file_reader(service.port),
  });
  const auto runtime = runtime_context(executor);
  if (!runtime) return fail("The control server's handlers need the runtime's executor");
  auto router = std::make_shared<const CallRouter>(CallRouter{
      .token = service.auth_token, .context = std::move(context), .executor = async::InlineStartExecutor(*runtime)});

  std::unique_ptr<ControlServer> server(new ControlServer());
  server->service_ = std::make_unique<ControlService>(std::move(router));

  const std::string address = fmt::format("127.0.0.1:{}", service.port);
  // Filled in by BuildAndStart with the port really bound, which differs from the requested one
  // when that is 0; it stays 0 when binding fails.
  int bound_port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &bound_port);
  builder.RegisterCallbackGenericService(server->service_.get());
  // With port reuse on, a second daemon could bind the same port beside the first, and the bind
  // would not fail as callers expect.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // INT_MAX turns off the server's own keepalive pings.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);
  // Zero means no limit: a client that pings often is not disconnected for it.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  // With both algorithms off, a compressed request is refused with UNIMPLEMENTED.
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
  builder.SetMaxReceiveMessageSize(kCoreReceiveLimit);
  // The service must outlive the server that calls it. Members are destroyed in reverse order of
  // declaration, so service_ has to stay declared before server_.
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || bound_port == 0)
    return fail(fmt::format("Failed to bind the control server to {}", address));
  server->port_ = static_cast<std::uint16_t>(bound_port);
  return server;
}

ControlServer::~ControlServer() {
  // The pointer is null when start failed to build the server. A deadline of now cancels open
  // calls at once; without one, Shutdown would wait for endless streams to finish.
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
}

asio::awaitable<Status> run_grpc_server(VpnService service, ServerOptions options) {
  log::info(kTarget, "gRPC server starting on 127.0.0.1:{}", service.port);
  // Subscribed before the port opens, because handlers can send a stop as soon as calls are
  // served.
  auto stop = service.shutdown_sender.subscribe();
  auto server = ControlServer::start(service, options, co_await asio::this_coro::executor);
  if (!server) co_return std::unexpected(server.error());
  // Returning here destroys the server as well, so the port does not stay open when the token file
  // cannot be written.
  if (auto written = write_auth_token(*service.branding, service.auth_token); !written) co_return written;
  // Without the record a GUI program finds the daemon only when it runs as the service.
  if (auto recorded = record_daemon_process(*service.branding); !recorded)
    log::warn(kTarget, "{}", recorded.error().to_string());

  (void)co_await stop.recv();
  log::info(kTarget, "Shutdown signal received, stopping server...");
  co_return Status{};
}

}  // namespace halvane::daemon
