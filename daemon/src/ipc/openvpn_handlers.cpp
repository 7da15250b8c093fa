#include "ipc/openvpn_handlers.hpp"

#include <asio/this_coro.hpp>

#include "base/async/race.hpp"
#include "base/utf8_path.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "crypto/saved_config.hpp"
#include "ipc/cli_mode.hpp"
#include "ipc/event_forwarding.hpp"
#include "vpn/connection_status.hpp"
#include "vpn/openvpn/process_search.hpp"
#include "vpn/resource_folder.hpp"

// g++ 12 reports a false mismatched-new-delete when it inlines one Asio
// coroutine frame into another (the start tasks awaiting start_and_forward).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::handlers";
constexpr std::size_t kTextLimit = 4096;
constexpr std::size_t kStopStreamCapacity = 2;

// What the start and stop tasks hold, each its own clones.
struct OpenVpnTaskState {
  std::shared_ptr<OpenVpnManager> engine;
  std::shared_ptr<KillSwitchManager> kill_switch;
  std::shared_ptr<ReconnectManager> reconnect;
  OpenVpnConfigSlot cached_config;
  ResponseSender sender;
};

OpenVpnTaskState task_state(const ServiceContext& service, ResponseSender sender) {
  return {service.openvpn, service.kill_switch, service.openvpn_reconnect, service.openvpn_config,
          std::move(sender)};
}

// How a start reads the files that its caller named.
struct CallerAccess {
  asio::thread_pool* pool;
  CallerFileReader read;
  CallPeer peer;
};

CallerAccess caller_access(const ServiceContext& service, CallPeer peer) {
  return {service.blocking_pool, service.read_caller_files, std::move(peer)};
}

std::vector<NamedFile> named_files(const OpenVpnStartConfig& config) {
  return {{config.config_path, "Config"}, {config.auth_user_pass, "Auth"}};
}

// Fills in what the configuration file and the credentials file hold, read on
// the blocking pool with the caller's rights.
asio::awaitable<Status> read_caller_files(const CallerAccess& caller, OpenVpnStartConfig& config) {
  auto job = [read = caller.read, peer = caller.peer, files = named_files(config)] { return read(peer, files); };
  auto read = co_await async::run_blocking(*caller.pool, std::move(job));
  if (!read) co_return std::unexpected(std::move(read.error()));
  config.config_text = std::move((*read)[0]);
  config.credentials = std::move((*read)[1]);
  co_return Status{};
}

ResponseStream refuse(std::string command, std::string message) {
  return single_response_stream(make_error_response(std::move(command), std::move(message)));
}

TargetSource target_of(const std::shared_ptr<OpenVpnManager>& engine) {
  return [engine] { return openvpn_kill_switch_target(*engine); };
}

// Sends the tunnel's events until the broadcast closes or the client has gone.
// Events lost by a slow reader are skipped. A completed initialization counts
// for the reconnect manager only while no stop has come since the tunnel last
// came up.
asio::awaitable<void> forward_openvpn_events(async::Broadcast<OpenVpnEvent>::Receiver events,
                                             ResponseSender sender, std::shared_ptr<OpenVpnManager> engine,
                                             std::shared_ptr<ReconnectManager> reconnect) {
  namespace ev = openvpn_event;
  const auto connected = [&] { engine->gate.if_up([&] { reconnect->notify_reconnect_connected(); }); };
  for (;;) {
    auto received = co_await events.recv();
    if (!received) {
      if (std::holds_alternative<async::Closed>(received.error())) co_return;
      continue;
    }
    proto::Response response = std::visit(
        [&](const auto& event) -> proto::Response {
          using E = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<E, ev::Stdout>) {
            return make_success_response("openvpn-stdout", payload_text({{"line", event.line}}));
          } else if constexpr (std::is_same_v<E, ev::Stderr>) {
            return make_success_response("openvpn-stderr", payload_text({{"line", event.line}}));
          } else if constexpr (std::is_same_v<E, ev::Connected>) {
            connected();
            return make_success_response("openvpn-connected", "{}");
          } else if constexpr (std::is_same_v<E, ev::InitializationCompleted>) {
            if (event.with_errors)
              return make_error_response("openvpn-error", "initialization completed with errors");
            connected();
            return make_success_response("openvpn-connected", "{}");
          } else if constexpr (std::is_same_v<E, ev::Exiting>) {
            reconnect->trigger_reconnect(ReconnectTrigger::ConnectionLost);
            return make_error_response("openvpn-error", "process exiting");
          } else {
            reconnect->trigger_reconnect(ReconnectTrigger::ConnectionLost);
            return make_error_response("openvpn-error", event.message);
          }
        },
        *received);
    const bool sent = co_await sender.send(std::move(response));
    if (!sent) co_return;
  }
}

Error start_cancelled() { return Error(std::string(kOpenVpnStartCancelled)); }

asio::awaitable<void> send_start_error(const ResponseSender& sender, const Error& error) {
  auto failure = make_error_response("openvpn-error", error.description());
  co_await sender.send(std::move(failure));
}

// Under the engine's turn: start the engine, keep the configuration for
// reconnects, tell the reconnect manager, and point an enabled kill switch at
// the server, each only while no stop has withdrawn `ticket`. A start that a
// stop overtook leaves what it did to that stop, which takes the turn next.
asio::awaitable<Status> bring_up(const OpenVpnTaskState& state, StartGate::Ticket ticket,
                                 OpenVpnStartConfig config) {
  StartGate& gate = state.engine->gate;
  auto turn = co_await gate.turn();
  auto started = co_await start_openvpn(state.engine, config, ticket);
  if (!started) co_return started;
  if (!gate.stands(ticket)) co_return std::unexpected(start_cancelled());
  co_await state.cached_config->write(std::move(config));
  if (!gate.mark_up(ticket, [&] { state.reconnect->notify_reconnect_connected(); }))
    co_return std::unexpected(start_cancelled());
  if (state.kill_switch->is_kill_switch_enabled() && openvpn_kill_switch_target(*state.engine)) {
    TargetSource target = target_of(state.engine);
    auto updated = co_await state.kill_switch->update_kill_switch_server(std::move(target));
    if (!updated) {
      log::warn(kTarget, "Failed to update kill switch after OpenVPN start: {}",
                updated.error().description());
    }
  }
  co_return Status{};
}

// The common part of both starts, after "openvpn-status": bring the tunnel
// up, then forward its events.
asio::awaitable<void> start_and_forward(OpenVpnTaskState state, StartGate::Ticket ticket,
                                        OpenVpnStartConfig config) {
  // Subscribed before the start, so that no line of the new child is lost
  // while the start and the kill-switch update run.
  auto events = state.engine->event_sender.subscribe();
  auto up = co_await bring_up(state, ticket, std::move(config));
  if (!up) {
    co_await send_start_error(state.sender, up.error());
    co_return;
  }
  auto started_response = make_success_response("openvpn-started", "{}");
  co_await state.sender.send(std::move(started_response));
  co_await forward_openvpn_events(std::move(events), std::move(state.sender), std::move(state.engine),
                                  std::move(state.reconnect));
}

// Reads the caller's files into `config` and starts from it; a file that the
// caller could not read itself ends the start with "openvpn-error". A stop
// during the read ends the start at once: the read changes nothing.
asio::awaitable<void> read_start_and_forward(OpenVpnTaskState state, StartGate::Ticket ticket,
                                             CallerAccess caller, OpenVpnStartConfig config) {
  auto read =
      co_await async::first_of(read_caller_files(caller, config), state.engine->gate.withdrawn(ticket));
  if (read.index() == 1) {
    co_await send_start_error(state.sender, start_cancelled());
    co_return;
  }
  if (const Status& files = std::get<0>(read); !files) {
    log::warn(kTarget, "OpenVPN start refused: {}", files.error().to_string());
    co_await send_start_error(state.sender, files.error());
    co_return;
  }
  co_await start_and_forward(std::move(state), ticket, std::move(config));
}

// Resets the reconnect manager for the new start, unless a stop has
// withdrawn `ticket` already (the stop's word then stands).
bool reset_for_start(const OpenVpnTaskState& state, StartGate::Ticket ticket) {
  return state.engine->gate.if_standing(ticket, [&] { state.reconnect->reset_reconnect(); });
}

asio::awaitable<void> openvpn_start_task(OpenVpnTaskState state, StartGate::Ticket ticket, CallerAccess caller,
                                         OpenVpnStartConfig config) {
  if (!reset_for_start(state, ticket)) {
    co_await send_start_error(state.sender, start_cancelled());
    co_return;
  }
  auto status = make_success_response("openvpn-status", "{}");
  co_await state.sender.send(std::move(status));
  co_await read_start_and_forward(std::move(state), ticket, std::move(caller), std::move(config));
}

asio::awaitable<void> openvpn_start_from_file_task(OpenVpnTaskState state, StartGate::Ticket ticket,
                                                   CallerAccess caller, std::filesystem::path folder) {
  if (!reset_for_start(state, ticket)) {
    co_await send_start_error(state.sender, start_cancelled());
    co_return;
  }
  auto loaded = load_saved_openvpn_config(folder);
  if (!loaded) {
    auto failure =
        make_error_response("openvpn-error", "Failed to load config: " + loaded.error().description());
    co_await state.sender.send(std::move(failure));
    co_return;
  }
  auto status = make_success_response("openvpn-status", "{}");
  co_await state.sender.send(std::move(status));
  co_await read_start_and_forward(std::move(state), ticket, std::move(caller), std::move(*loaded));
}

// Under the engine's turn, after every start that the stop overtook has let
// it go: stop the engine, then take the server out of an enabled kill switch.
asio::awaitable<Status> take_down(const OpenVpnTaskState& state) {
  auto turn = co_await state.engine->gate.turn();
  auto stopped = co_await stop_openvpn(state.engine);
  if (!stopped) co_return stopped;
  if (state.kill_switch->is_kill_switch_enabled()) {
    auto cleared = co_await state.kill_switch->clear_kill_switch_server();
    if (!cleared) {
      log::warn(kTarget, "Failed to update kill switch after OpenVPN stop: {}",
                cleared.error().description());
    }
  }
  co_return Status{};
}

asio::awaitable<void> openvpn_stop_task(OpenVpnTaskState state) {
  auto down = co_await take_down(state);
  if (!down) {
    auto failure = make_error_response("openvpn-stop", down.error().description());
    co_await state.sender.send(std::move(failure));
    co_return;
  }
  auto done = make_success_response("openvpn-stop", "{}");
  co_await state.sender.send(std::move(done));
}

OpenVpnStartConfig start_config_of(const proto::OpenVpnStartRequest& request, std::filesystem::path folder) {
  return {.resource_path = std::move(folder),
          .config_path = utf8_path(request.config_path),
          .auth_user_pass = utf8_path(request.auth_user_pass),
          .status_path = utf8_path(request.status_path),
          .log_path = utf8_path(request.log_path),
          .file_hash = request.file_hash.empty() ? std::nullopt : std::optional(request.file_hash)};
}

// Saves the configuration for `OpenVPNStartFromFile`; a failure is logged and
// never stops the start.
void save_start_config(const OpenVpnStartConfig& config) {
  auto saved = save_encrypted_config(config.resource_path, kOpenVpnConfigFile, config);
  if (!saved) {
    log::warn(kTarget, "Failed to save config: {}", saved.error().description());
    return;
  }
  log::debug(kTarget, "Saved encrypted config to {}", (config.resource_path / kOpenVpnConfigFile).string());
}

json::SortedValue address_texts(const auto& addresses) {
  json::SortedValue texts = json::SortedValue::array();
  for (const auto& address : addresses) texts.push_back(address.to_string());
  return texts;
}

}  // namespace

asio::awaitable<ResponseStream> openvpn_start(const ServiceContext& service, CallPeer peer,
                                              proto::OpenVpnStartRequest request) {
  if (auto too_long = field_limit_error({{"config_path", request.config_path, kTextLimit},
                                         {"resource_path", request.resource_path, kTextLimit},
                                         {"auth_user_pass", request.auth_user_pass, kTextLimit},
                                         {"status_path", request.status_path, kTextLimit},
                                         {"log_path", request.log_path, kTextLimit},
                                         {"file_hash", request.file_hash, kTextLimit}})) {
    co_return refuse("openvpn-error", std::move(*too_long));
  }
  log::info(kTarget, "OpenVPN start request: config={}", request.config_path);
  if (request.cli_mode) {
    if (auto over = cli_mode_limit_error(*request.cli_mode))
      co_return refuse("openvpn-error", std::move(*over));
  }
  auto folder = resolve_resource_folder(request.resource_path, *service.branding);
  if (!folder) co_return refuse("openvpn-error", folder.error().description());

  OpenVpnStartConfig config = start_config_of(request, std::move(*folder));
  save_start_config(config);

  CliReconnectController& cli = *service.openvpn_cli_reconnect;
  cli.reset_cli_watcher();
  if (request.cli_mode && request.cli_mode->enabled) {
    auto cli_config =
        build_cli_reconnect_config(*request.cli_mode, *service.branding, cli_tool_folders(*service.branding));
    if (!cli_config) co_return refuse("openvpn-error", "cli_mode.executable invalid: " + cli_config.error());
    cli.set_cli_reconnect_config(std::move(*cli_config));
    cli.start_cli_watcher(service.openvpn_reconnect);
  }

  const auto executor = co_await asio::this_coro::executor;
  auto [sender, stream] = ResponseChannel::bounded(kOpenVpnStartStreamCapacity);
  spawn_reconnect_event_forwarder(executor, sender, service.openvpn_reconnect, kOpenVpnProtocolWord);
  spawn_cli_event_forwarder(executor, sender, service.openvpn_cli_reconnect, kOpenVpnProtocolWord);
  async::spawn(executor,
               openvpn_start_task(task_state(service, std::move(sender)), service.openvpn->gate.ticket(),
                                  caller_access(service, std::move(peer)), std::move(config)),
               "openvpn start");
  co_return std::move(stream);
}

asio::awaitable<ResponseStream> openvpn_start_from_file(const ServiceContext& service, CallPeer peer,
                                                        proto::OpenVpnStartFromFileRequest request) {
  if (auto too_long = field_limit_error({{"resource_path", request.resource_path, kTextLimit}})) {
    co_return refuse("openvpn-error", std::move(*too_long));
  }
  log::info(kTarget, "OpenVPN start from file: resource_path={}", request.resource_path);
  auto folder = resolve_resource_folder(request.resource_path, *service.branding);
  if (!folder) co_return refuse("openvpn-error", folder.error().description());

  const auto executor = co_await asio::this_coro::executor;
  auto [sender, stream] = ResponseChannel::bounded(kOpenVpnStartStreamCapacity);
  spawn_reconnect_event_forwarder(executor, sender, service.openvpn_reconnect, kOpenVpnProtocolWord);
  async::spawn(executor,
               openvpn_start_from_file_task(task_state(service, std::move(sender)),
                                            service.openvpn->gate.ticket(),
                                            caller_access(service, std::move(peer)), std::move(*folder)),
               "openvpn start from file");
  co_return std::move(stream);
}

asio::awaitable<ResponseStream> openvpn_stop(const ServiceContext& service) {
  log::info(kTarget, "OpenVPN stop request");
  service.openvpn_cli_reconnect->stop_cli_watcher();
  service.openvpn_cli_reconnect->reset_cli_watcher();
  // Every start accepted before now ends before its next change, and the
  // reconnect manager hears of the stop before any of them could tell it of a tunnel.
  service.openvpn->gate.withdraw([&] { service.openvpn_reconnect->notify_user_disconnect(); });
  const auto executor = co_await asio::this_coro::executor;
  auto [sender, stream] = ResponseChannel::bounded(kStopStreamCapacity);
  async::spawn(executor, openvpn_stop_task(task_state(service, std::move(sender))), "openvpn stop");
  co_return std::move(stream);
}

ResponseStream openvpn_status(const ServiceContext& service) {
  log::debug(kTarget, "OpenVPN status request");
  OpenVpnManager& engine = *service.openvpn;
  const RemoteAddresses first = engine.remote_addresses.get();
  const bool has_child = engine.pid.get().has_value();
  const ConnectionStatus status = engine.status.modify([&](ConnectionStatus& current) {
    const bool disconnected = std::holds_alternative<Disconnected>(current);
    if (has_child && disconnected) {
      current = Connected{
          .ipv4 = first.ipv4.empty() ? std::nullopt : std::optional(first.ipv4.front()),
          .ipv6 = first.ipv6.empty() ? std::nullopt : std::optional(first.ipv6.front()),
      };
    } else if (!has_child && !disconnected) {
      current = Disconnected{};
    }
    return current;
  });
  const bool running = find_openvpn_process(*service.branding, false).has_value();
  const RemoteAddresses remotes = engine.remote_addresses.get();
  const json::SortedValue payload{{"ipv4", address_texts(remotes.ipv4)},
                                  {"ipv6", address_texts(remotes.ipv6)},
                                  {"running", running},
                                  {"status", connection_status_text(status)}};
  return single_response_stream(make_success_response("openvpn-status", payload_text(payload)));
}

}  // namespace halvane::daemon
