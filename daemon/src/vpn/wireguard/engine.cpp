/*
 * Brings the WireGuard adapter up and down and keeps status, events and the kill switch target in
 * step with it. A start sets the adapter up on the blocking pool, puts it in the shared slot,
 * fills the cells, sends the events and spawns the monitor; a stop ends the monitor first and then
 * undoes the rest. The monitor works on copies of the cells, which share their values with the
 * manager. Start and stop count on the caller to hold the gate's turn, and a start looks at its
 * ticket again after waiting, since a stop can withdraw it meanwhile.
 */
#include "vpn/wireguard/engine.hpp"

#include <shared_mutex>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "daemon/wireguard_api/interface.hpp"
#include "daemon/wireguard_api/ip_addr_mask.hpp"

// g++ 12 reports a false mismatched-new-delete when it inlines one Asio
// coroutine frame into another (start_wireguard awaiting stop_wireguard).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace halvane::daemon {
namespace {

constexpr const char* kTarget = "halvane_daemon::vpn::wireguard";

// The part of `address` before the first "/", when it is an IP address.
std::optional<asio::ip::address> tunnel_address(const std::string& address) {
  return wireguard_api::parse_ip_address(std::string_view(address).substr(0, address.find('/')));
}

// Fills one address family at most; an address that does not parse leaves both unset.
Connected connected_status(const WireguardTunnelConfig& config) {
  Connected connected;
  if (!config.peers.empty()) connected.server = config.peers.front().endpoint;
  if (const auto address = tunnel_address(config.address)) {
    if (address->is_v4()) {
      connected.ipv4 = address->to_v4();
    } else {
      connected.ipv6 = address->to_v6();
    }
  }
  return connected;
}

// Name, cells, broadcast and slot are taken by value, so they live in the coroutine's frame and
// stay valid if the manager goes first. The pool and the clock are references and must outlive the
// task.
asio::awaitable<void> wireguard_stats_monitor(std::string name, SharedCell<ConnectionStatus> status,
                                              SharedCell<std::optional<std::string>> active_interface,
                                              async::Broadcast<WireguardEvent> events, InterfaceSlot slot,
                                              asio::thread_pool& pool, async::Clock& clock) {
  std::optional<std::uint64_t> reported_handshake;
  async::Clock::TimePoint next_tick = clock.now();
  for (;;) {
    co_await clock.sleep_until(next_tick);
    // Counts from the planned tick, not from the end of the read, so slow reads do not shift the
    // schedule: readings fall due at 0 s, 5 s, 10 s. The first one is due at once.
    next_tick += kWireguardStatsPeriod;
    if (!active_interface.read()) co_return;

    auto read_stats = [slot] { return read_wireguard_stats(slot); };
    auto read = co_await async::run_blocking(pool, std::move(read_stats));
    if (!read) {
      log::warn(kTarget, "Failed to read interface stats: {}", read.error().description());
      // A failed read changes no state; the next tick tries again.
      continue;
    }
    // The outer result tells whether the read worked; an empty value inside it means that the
    // adapter is gone.
    if (!*read) {
      log::warn(kTarget, "WireGuard interface disappeared");
      reset_interface_dns(name);
      // The active interface keeps its name here, so the next start still goes through
      // stop_wireguard first.
      status.write(Disconnected{});
      events.send({WireguardEvent::Disconnected{}});
      co_return;
    }
    const WireguardStats& stats = **read;
    events.send({WireguardEvent::Stats{stats.rx_bytes, stats.tx_bytes, stats.last_handshake}});
    // Reports a handshake only when its time moves forward: readings of 100, 100 and 130 give two
    // events, at the first and the third.
    if (stats.last_handshake && (!reported_handshake || *stats.last_handshake > *reported_handshake)) {
      reported_handshake = stats.last_handshake;
      events.send({WireguardEvent::HandshakeComplete{"primary"}});
    }
  }
}

// Resets the DNS of, and closes, the adapter that a start set up before a stop
// cancelled it; the adapter never reached the engine's slot.
asio::awaitable<void> remove_cancelled_interface(const WireguardRuntime& runtime, std::string name,
                                                 wireguard_api::WGApi api) {
  // The removal works on a slot, so the adapter gets one of its own and the engine's slot stays
  // untouched.
  auto slot = std::make_shared<InterfaceSlotState>();
  slot->api = std::move(api);
  auto remove = [slot, name]() -> Result<Status> {
    return Result<Status>(std::in_place, remove_wireguard_interface(slot, name));
  };
  auto removed = co_await async::run_blocking(*runtime.blocking_pool, std::move(remove));
  if (!removed) {
    log::warn(kTarget, "Task join error during teardown: {}", removed.error().description());
  } else if (!*removed) {
    log::warn(kTarget, "Failed to remove WireGuard interface: {}", removed->error().description());
  } else {
    log::info(kTarget, "Removed WireGuard interface {} of a start cancelled by a stop", name);
  }
}

}  // namespace

WireguardManager::WireguardManager(WireguardRuntime runtime, async::Broadcast<WireguardEvent> events)
    : runtime_(std::move(runtime)),
      events_(std::move(events)),
      interface_slot_(std::make_shared<InterfaceSlotState>()) {}

// A destructor cannot await, so the removal runs on the calling thread and may block it.
// Exceptions are caught because one that left a destructor would end the process.
WireguardManager::~WireguardManager() {
  abort_monitor();
  if (std::optional<std::string> name = active_interface_.read()) {
    try {
      [[maybe_unused]] auto removed = remove_wireguard_interface(interface_slot_, name);
    } catch (const std::exception& e) {
      log::warn(kTarget, "Failed to remove WireGuard interface: {}", e.what());
    }
  }
}

void WireguardManager::abort_monitor() {
  std::optional<async::TaskHandle> task;
  {
    std::lock_guard lock(stats_task_mutex_);
    // Takes the handle out under the lock and aborts it after the lock is released. The field is
    // left empty, so a second call does nothing.
    task = std::exchange(stats_task_, std::nullopt);
  }
  if (task) task->abort();
}

asio::awaitable<Status> start_wireguard(std::shared_ptr<WireguardManager> manager,
                                        WireguardTunnelConfig config, StartGate::Ticket ticket) {
  // The reference stays valid across every wait because the coroutine's own `manager` parameter
  // keeps the engine alive.
  WireguardManager& m = *manager;
  const auto cancelled = [&] { return !m.gate_.stands(ticket); };
  if (cancelled()) co_return fail(std::string(kWireguardStartCancelled));
  if (m.active_interface_.read()) {
    asio::awaitable<void> stopping = stop_wireguard(manager);
    co_await std::move(stopping);
    if (cancelled()) co_return fail(std::string(kWireguardStartCancelled));
  }

  const std::string name =
      config.interface_name && !config.interface_name->empty() ? *config.interface_name : std::string("wg0");
  log::info(kTarget, "Starting WireGuard tunnel on interface {}", name);
  m.status_.write(Connecting{});
  // Written before the set-up, so that wireguard_kill_switch_target can name the server while the
  // status is still Connecting.
  m.endpoint_addresses_.write(collect_endpoint_addresses(config.peers));

  // The outer result fails when the set-up ended abnormally, the inner one with
  // its own error. Callables and awaitables are named locals: g++ 12 mishandles
  // temporaries with destructors inside a co_await expression.
  auto set_up = [name, config]() -> Result<Result<wireguard_api::WGApi>> {
    return Result<Result<wireguard_api::WGApi>>(std::in_place, setup_wireguard_interface(name, config));
  };
  auto setup = co_await async::run_blocking(*m.runtime_.blocking_pool, std::move(set_up));
  // Looked at before the set-up's own result, so a withdrawn start reports the cancellation even
  // if the set-up failed as well. The status is left as it is; stop_wireguard sets it to
  // Disconnected.
  if (cancelled()) {
    // Only a set-up that succeeded has handed over an adapter to remove.
    if (setup && *setup) {
      auto removing = remove_cancelled_interface(m.runtime_, name, std::move(**setup));
      co_await std::move(removing);
    }
    co_return fail(std::string(kWireguardStartCancelled));
  }
  std::optional<Error> failure;
  if (!setup) {
    failure = Error("Task join error", setup.error());
  } else if (!*setup) {
    failure = setup->error();
  }
  if (failure) {
    m.status_.write(ConnectionError{failure->description()});
    co_return std::unexpected(*failure);
  }

  std::optional<wireguard_api::WGApi> replaced;
  {
    std::lock_guard lock(m.interface_slot_->mutex);
    // The former adapter is moved out under the lock and released only after it, so that closing
    // it does not hold up others waiting for the slot.
    replaced = std::exchange(m.interface_slot_->api, std::move(**setup));
  }
  replaced.reset();

  // The cells are written before the events go out, so a subscriber that reacts to an event reads
  // the new state. The monitor is spawned later still, as it ends at its first tick if no
  // interface is active.
  m.active_interface_.write(name);
  m.active_config_.write(config);
  m.status_.write(connected_status(config));

  m.events_.send({WireguardEvent::InterfaceCreated{name}});
  for (const WireguardTunnelPeer& peer : config.peers)
    m.events_.send({WireguardEvent::PeerAdded{peer.public_key}});
  m.events_.send({WireguardEvent::Connected{}});

  m.abort_monitor();
  async::TaskHandle monitor =
      async::spawn(m.runtime_.executor,
                   wireguard_stats_monitor(name, m.status_, m.active_interface_, m.events_, m.interface_slot_,
                                           *m.runtime_.blocking_pool, *m.runtime_.clock),
                   "wireguard_stats_monitor");
  {
    std::lock_guard lock(m.stats_task_mutex_);
    m.stats_task_ = std::move(monitor);
  }
  log::info(kTarget, "WireGuard tunnel started successfully");
  co_return Status{};
}

asio::awaitable<void> stop_wireguard(std::shared_ptr<WireguardManager> manager) {
  WireguardManager& m = *manager;
  // Comes before the removal; a monitor still running could take the missing adapter for a lost
  // one and send a Disconnected event of its own.
  m.abort_monitor();
  // Reads and clears the name in one step, before the wait below. A monitor tick that comes later
  // finds no name and ends, and a repeated stop skips the removal.
  if (std::optional<std::string> name = m.active_interface_.exchange(std::nullopt)) {
    log::info(kTarget, "Stopping WireGuard tunnel on interface {}", *name);
    InterfaceSlot slot = m.interface_slot_;
    auto remove = [slot, name]() -> Result<Status> {
      return Result<Status>(std::in_place, remove_wireguard_interface(slot, name));
    };
    auto removed = co_await async::run_blocking(*m.runtime_.blocking_pool, std::move(remove));
    // A failed removal is only logged; the engine still ends up Disconnected, with no active
    // interface.
    if (!removed) {
      log::warn(kTarget, "Task join error during teardown: {}", removed.error().description());
    } else if (!*removed) {
      log::warn(kTarget, "Failed to remove WireGuard interface: {}", removed->error().description());
    } else {
      log::info(kTarget, "WireGuard interface removed");
    }
  }
  m.active_config_.write(std::nullopt);
  m.status_.write(Disconnected{});
  m.events_.send({WireguardEvent::Disconnected{}});
}

std::optional<VpnServerTarget> wireguard_kill_switch_target(const WireguardManager& m) {
  // All four locks are held together, so no cell changes while the target is put together. Writers
  // in this engine hold one cell's lock at a time, so they cannot deadlock with this order.
  std::shared_lock status_lock(m.status_.mutex());
  std::shared_lock endpoints_lock(m.endpoint_addresses_.mutex());
  std::shared_lock config_lock(m.active_config_.mutex());
  std::shared_lock interface_lock(m.active_interface_.mutex());

  // This check is needed because a stop leaves the endpoint addresses of the last start in their
  // cell.
  if (std::holds_alternative<Disconnected>(m.status_.value_unlocked())) return std::nullopt;
  const std::vector<EndpointHost>& hosts = m.endpoint_addresses_.value_unlocked().hosts;
  // Searches in peer order: an IPv6 host followed by an IPv4 one gives the second, with that
  // entry's own port. Without any IPv4 host the first entry is used, and an empty list ends at the
  // second check.
  auto chosen =
      std::find_if(hosts.begin(), hosts.end(), [](const EndpointHost& h) { return h.address.is_v4(); });
  if (chosen == hosts.end()) chosen = hosts.begin();
  if (chosen == hosts.end()) return std::nullopt;

  VpnServerTarget target;
  target.interface_name = m.active_interface_.value_unlocked();
  target.server_ip = chosen->address;
  target.server_port = chosen->port.value_or(kDefaultWireguardPort);
  target.protocol = Protocol::Udp;
  // There is no configuration yet while the first start is connecting; the tunnel address is then
  // not set.
  if (const auto& config = m.active_config_.value_unlocked())
    target.tunnel_addr = tunnel_address(config->address);
  return target;
}

}  // namespace halvane::daemon
