/*
 * Runs an OpenVPN child from launch to exit and keeps the shared slots in step with it. A start
 * settles the status path, clears away an earlier instance, checks binary and configuration,
 * launches the child and spawns coroutines for its output streams, its exit and its private
 * copies. A stop takes the launcher out of its slot, ends the child and resets most slots. The
 * kill-switch target is worked out from the slots on request. A start calls the stop itself, so
 * both run within the one turn the caller holds.
 */
#include "vpn/openvpn/manager.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/async/race.hpp"
#include "base/async/task.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "vpn/openvpn/executable.hpp"
#include "vpn/openvpn/output.hpp"
#include "vpn/openvpn/private_copy.hpp"
#include "vpn/openvpn/process_search.hpp"
#include "vpn/openvpn/status_file.hpp"
#include "vpn/openvpn/status_location.hpp"
#include "vpn/resource_folder.hpp"

// g++ 12 reports a false mismatched-new-delete when it inlines one Asio
// coroutine frame into another (start_openvpn spawning the copies' keeper).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace halvane::daemon {
namespace {

constexpr std::string_view kLog = "halvane_daemon::vpn::openvpn";

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> openvpn_arguments(const std::filesystem::path& status_file, const PrivateCopies& copies) {
  // Both copies are passed by path, so the files have to exist for as long as OpenVPN may read
  // them. The options after --config are read later than the file and replace a single value it
  // sets for the same option.
  return {"--verb",
          "3",
          "--config",
          copies.config().string(),
          "--auth-user-pass",
          copies.credentials().string(),
          "--status",
          status_file.string(),
          "--inactive",
          "3600",
          "--ping",
          "4",
          "--ping-exit",
          "600",
          "--mute-replay-warnings",
          "--dev",
          "tun"};
}

// What a start launches: the child's launcher, and OpenVPN's private copies,
// which must outlive the child.
struct Launch {
  ProcessManager launcher;
  // The launcher's arguments hold only the paths of these files, so this pointer has to be handed
  // on separately to keep them.
  std::shared_ptr<const PrivateCopies> copies;
};

// Steps of a start that need no wait: the executable, the configuration's
// safety, addresses, port and protocol, the private copies and the launcher.
Result<Launch> prepare_launch(OpenVpnManager& manager, const OpenVpnStartConfig& config,
                              const std::filesystem::path& status_file) {
  const Branding& branding = *manager.branding;

  const auto executable = locate_openvpn_executable(branding, config.resource_path);
  // A missing file is let through here because lies_inside is false for it too. It is reported as
  // "Binary not found" further down instead of as misplaced.
  if (path_exists(executable) && !lies_inside(executable, product_folders(branding))) {
    return fail(fmt::format("OpenVPN executable outside the product's folders: {}", executable.string()));
  }
  // An absent or empty hash means that no digest is compared, which is why existence is tested
  // again below.
  if (config.file_hash && !config.file_hash->empty()) {
    if (auto checked = check_executable_digest(executable, *config.file_hash); !checked)
      return std::unexpected(checked.error());
  }
  if (!path_exists(executable)) return fail(fmt::format("Binary not found: {}", executable.string()));

  // What is checked is what the addresses come from and what OpenVPN reads.
  const std::string& text = config.config_text;
  if (auto safe = check_config_safety(text); !safe) return std::unexpected(safe.error());
  if (paths::is_valid_utf8(text)) {
    // Stored before the status becomes Connecting, so that a kill-switch target can be built as
    // soon as the engine counts as connecting.
    manager.remote_addresses.set(parse_remote_addresses(text));
    const auto endpoint = parse_port_and_protocol(text);
    manager.server_port.set(endpoint.port);
    manager.protocol.set(endpoint.protocol);
  } else {
    // Text that is not valid UTF-8 is not parsed. Clearing the slot keeps the servers of an
    // earlier configuration out of the kill-switch target.
    manager.remote_addresses.set({});
  }
  auto copies = PrivateCopies::write(branding, text, config.credentials);
  if (!copies) return std::unexpected(std::move(copies.error()));

  // Braced initialisers run from left to right, so the arguments are built from the copies before
  // the pointer to them is moved away. Keep the launcher first.
  Launch launch{ProcessManager{executable, openvpn_arguments(status_file, **copies), nullptr}, std::move(*copies)};
  std::vector<std::string> quoted;
  for (const auto& arg : launch.launcher.args) quoted.push_back(fmt::format("\"{}\"", arg));
  log::info(kLog, "Starting OpenVPN: {} [{}]", executable.string(), fmt::join(quoted, ", "));
  return launch;
}

// Keeps OpenVPN's private copies until the child has exited.
asio::awaitable<void> keep_copies_until_exit(std::shared_ptr<Child> child,
                                             [[maybe_unused]] std::shared_ptr<const PrivateCopies> copies) {
  // The coroutine's own parameter is what holds the copies. It is released when the wait ends and
  // the frame is destroyed.
  co_await child->wait();
}

}  // namespace

std::shared_ptr<OpenVpnManager> new_openvpn_manager(std::shared_ptr<const Branding> branding,
                                                    async::Broadcast<OpenVpnEvent> event_sender,
                                                    async::Clock& clock) {
  return std::make_shared<OpenVpnManager>(std::move(branding), std::move(event_sender), clock);
}

asio::awaitable<Status> start_openvpn(std::shared_ptr<OpenVpnManager> manager, OpenVpnStartConfig config,
                                      StartGate::Ticket ticket) {
  const Branding& branding = *manager->branding;
  // Asks the gate anew on each call, since a stop can withdraw the ticket while this coroutine is
  // suspended.
  const auto cancelled = [&] { return !manager->gate.stands(ticket); };
  if (cancelled()) co_return fail(std::string(kOpenVpnStartCancelled));
  manager->resource_path.set(config.resource_path);
  // Refused before anything is stopped or started.
  auto status_file = resolve_status_path(branding, config.status_path);
  if (!status_file) co_return std::unexpected(std::move(status_file.error()));

  if (const auto earlier = find_openvpn_process(branding, false)) {
    // An instance started by another parent is left running and the start is refused. Only one
    // whose parent passes this test is stopped.
    if (!has_own_parent(*earlier)) {
      co_return fail(fmt::format("OpenVPN process owned by {} (PID {}), not by this daemon",
                                 *earlier->parent_name, *earlier->parent_pid));
    }
    log::info(kLog, "Stopping existing OpenVPN instance (PID {})", earlier->pid);
    if (auto stopped = co_await stop_openvpn(manager); !stopped) co_return stopped;
    // Ends after the three seconds or as soon as the ticket is withdrawn, whichever comes first.
    // The race does not say which it was, so the check below asks the gate.
    co_await async::first_of(manager->clock.sleep_for(kPauseAfterEarlierInstance),
                             manager->gate.withdrawn(ticket));
  }
  if (cancelled()) co_return fail(std::string(kOpenVpnStartCancelled));

  auto prepared = prepare_launch(*manager, config, *status_file);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  ProcessManager launcher = std::move(prepared->launcher);

  // Failures up to this point leave the status untouched by this function's own steps. From here
  // on a failed launch has to replace Connecting with ConnectionError.
  manager->status.set(Connecting{});
  const auto executor = co_await asio::this_coro::executor;
  if (auto started = launcher.start(executor); !started) {
    Error error("VPN process failed to start", started.error());
    manager->status.set(ConnectionError{error.to_string()});
    co_return std::unexpected(std::move(error));
  }
  const std::shared_ptr<Child> child = launcher.child;
  manager->pid.set(child->pid());
  // Addresses pushed to an earlier child must not appear in the target of this one.
  manager->tunnel_addresses.set({});
  // From here a stop can find the child through the slot. The pid slot set above is what makes the
  // engine count as running.
  manager->process.set(launcher);

  // The notice goes first: a receiver can tell the new child's lines from those of an earlier one.
  manager->event_sender.send(openvpn_event::Stdout{std::string(kOpenVpnStartedNotice)});
  auto stdout_reader =
      async::spawn(executor, read_openvpn_stdout(manager, child->take_stdout()), "openvpn-stdout");
  async::spawn(executor, read_openvpn_stderr(manager, child->take_stderr()), "openvpn-stderr");
  // The watcher gets the handle of the stdout reader as well as the child, so that reader has to
  // be spawned first.
  async::spawn(executor, watch_openvpn_exit(manager, child, stdout_reader), "openvpn-exit");
  // Ownership of the copies passes to the keeper here. On the failure return above they are
  // released together with the prepared launch.
  async::spawn(executor, keep_copies_until_exit(child, std::move(prepared->copies)), "openvpn-copies");

  update_status(*manager);
  co_return Status{};
}

asio::awaitable<Status> stop_openvpn(std::shared_ptr<OpenVpnManager> manager) {
  // Taking the launcher and emptying the slot is one step, so a second stop finds nothing to
  // terminate here.
  if (const auto taken = manager->process.replace(std::nullopt); taken && taken->child) {
    const std::shared_ptr<Child> child = taken->child;
    (void)child->terminate();
    // Waits at most five seconds. A child still running after that gets the second terminate, and
    // the results of both calls are ignored.
    co_await manager->clock.timeout(kExitWait, child->wait());
    (void)child->terminate();
  }

  // The process table is searched even when the slot held no child, which also covers an instance
  // this manager has no handle for.
  if (const auto found = find_openvpn_process(*manager->branding, true)) {
    log::info(kLog, "Killing OpenVPN process PID {}", found->pid);
    process::Command taskkill{.program = "taskkill", .args = {"/PID", std::to_string(found->pid), "/F"}};
    // Returning here skips the resets below: pid and status keep their values and "OpenVPN
    // stopped" is not sent.
    if (auto ran = process::run(taskkill); !ran) co_return fail("Failed to run taskkill", ran.error());
  }

  co_await manager->clock.sleep_for(kPauseAfterStop);
  manager->pid.set(std::nullopt);
  manager->server_port.set(std::nullopt);
  manager->protocol.set(std::nullopt);
  manager->tunnel_addresses.set({});
  // The server addresses stay in their slot, so it is this status that makes
  // openvpn_kill_switch_target return nothing after a stop.
  manager->status.set(Disconnected{});
  manager->event_sender.send(openvpn_event::Stdout{"OpenVPN stopped"});
  update_status(*manager);
  co_return Status{};
}

std::optional<VpnServerTarget> openvpn_kill_switch_target(const OpenVpnManager& manager) {
  // One snapshot serves both status tests, so a change in between cannot mix two states.
  // ConnectionError is not Disconnected and still yields a target.
  const ConnectionStatus status = manager.status.get();
  if (std::holds_alternative<Disconnected>(status)) return std::nullopt;
  const auto remotes = manager.remote_addresses.get();
  VpnServerTarget target;
  if (!remotes.ipv4.empty()) {
    target.server_ip = remotes.ipv4.front();
  } else if (!remotes.ipv6.empty()) {
    target.server_ip = remotes.ipv6.front();
  } else {
    return std::nullopt;
  }
  target.interface_name = "tun0";
  // 1194 and UDP are OpenVPN's own defaults, used when the slots are empty. A configured port 443
  // over TCP replaces both.
  target.server_port = manager.server_port.get().value_or(1194);
  target.protocol = manager.protocol.get().value_or(Protocol::Udp);
  if (std::holds_alternative<Connected>(status)) {
    const auto tunnel = manager.tunnel_addresses.get();
    // IPv4 is preferred here whatever the family of the server address: a server reached over IPv6
    // with both tunnel addresses set still gets the IPv4 one.
    if (tunnel.ipv4) {
      target.tunnel_addr = *tunnel.ipv4;
    } else if (tunnel.ipv6) {
      target.tunnel_addr = *tunnel.ipv6;
    }
  }
  return target;
}

// Goes by the pid slot, not the process slot. During a stop it therefore stays true until the
// pause after the kill is over, although the launcher was taken out at the beginning.
bool openvpn_is_running(const OpenVpnManager& manager) { return manager.pid.get().has_value(); }

}  // namespace halvane::daemon
