/*
 * Switches the Windows kill switch on, over to another server and off, coordinating the firewall,
 * the state file and the state in memory. Enabling by domain, updating and clearing resolve names
 * first, then take the operation lock, then run the netsh work on the blocking pool. The state
 * mutex guards short reads and writes and is never held across a co_await. enable_kill_switch
 * takes the operation lock as an argument, so that a caller can check and apply under one hold.
 * Stale cleanup needs no manager: it works from the state file left by an earlier process.
 */
#include "network/killswitch/manager.hpp"

#include <mutex>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/process_id.hpp"
#include "network/killswitch/identifiers.hpp"
#include "network/killswitch/state_file.hpp"
#include "network/killswitch/windows_firewall.hpp"
#include "platform/instance_check.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLogTarget = "halvane_daemon::network::killswitch";

}  // namespace

std::shared_ptr<KillSwitchManager> KillSwitchManager::create(std::shared_ptr<const Branding> branding,
                                                             asio::thread_pool& blocking_pool,
                                                             KillSwitchPlatform platform) {
  // The object must be owned by a shared_ptr from the start, because run_task calls
  // shared_from_this, which throws without such an owner.
  return std::shared_ptr<KillSwitchManager>(
      new KillSwitchManager(std::move(branding), blocking_pool, std::move(platform)));
}

KillSwitchManager::KillSwitchManager(std::shared_ptr<const Branding> branding,
                                     asio::thread_pool& blocking_pool, KillSwitchPlatform platform)
    : branding_(std::move(branding)),
      blocking_pool_(blocking_pool),
      netsh_(std::move(platform.netsh)),
      resolver_(std::move(platform.resolver)) {}

// A manager destroyed while active takes its rules down, unless it was told to keep them. The
// state is read without the mutex: work started by run_task holds a shared_ptr to the manager, so
// none of it can still be running here.
KillSwitchManager::~KillSwitchManager() {
  if (!state_.active) return;
  // The rules and the state file both stay behind, which gives cleanup_stale_kill_switch_state a
  // record to work from.
  if (keep_in_force_) {
    log::info(kLogTarget, "Kill switch stays in force; the next daemon start removes it");
    return;
  }
  log::warn(kLogTarget, "KillSwitchManager dropped while enabled - attempting synchronous cleanup");
  // Runs on the destroying thread, since a destructor cannot await a task on the pool.
  cleanup_rules_sync(netsh_, rule_prefix(), state_.saved_policy);
  (void)remove_persistent_state(*branding_);
  log::info(kLogTarget, "Killswitch cleanup completed on drop");
}

void KillSwitchManager::keep_in_force_on_release() { keep_in_force_ = true; }

const std::string& KillSwitchManager::rule_prefix() const {
  return branding_->killswitch_branding().wfp_rule_prefix;
}

bool KillSwitchManager::is_kill_switch_enabled() const {
  std::shared_lock lock(state_mutex_);
  return state_.active.has_value();
}

KillSwitchStatus KillSwitchManager::read_kill_switch_status() const {
  // One lock covers the whole read, so the server and the interface come from the same enable.
  std::shared_lock lock(state_mutex_);
  if (!state_.active) return {};
  return {true, state_.active->vpn_server, state_.active->vpn_interface};
}

asio::awaitable<bool> KillSwitchManager::firewall_available() const {
  auto asking = async::run_blocking(blocking_pool_, [netsh = netsh_] {
    const auto output = netsh.run_raw({"advfirewall", "show", "currentprofile"});
    return output && output->exit_code == 0;
  });
  const Result<bool> available = co_await std::move(asking);
  // A task that failed, a netsh that could not be run and an exit code other than 0 all give
  // false.
  co_return available&&* available;
}

asio::awaitable<std::vector<asio::ip::address>> KillSwitchManager::resolve_api_domain_addresses(
    std::vector<std::string> domains) {
  // Awaitables are built as named locals: temporaries inside a co_await
  // expression are not safe with every compiler we build with.
  auto resolving = async::run_blocking(blocking_pool_, [domains = std::move(domains), resolver = resolver_] {
    return resolve_api_domains(domains, resolver);
  });
  auto resolved = co_await std::move(resolving);
  std::vector<asio::ip::address> addresses;
  {
    // Exclusive and not shared, because fresh answers are written to known_addresses below.
    std::unique_lock lock(state_mutex_);
    const bool blocking = state_.active.has_value();
    if (!resolved) {
      if (blocking) addresses = state_.api_ips;
    } else {
      for (DomainAddresses& entry : *resolved) {
        if (entry.addresses) {
          // Stored even while the kill switch is off, so addresses found just before an enable can
          // serve as a fallback later. An answer whose addresses were all filtered out replaces
          // the old entry with an empty list.
          state_.known_addresses[entry.domain] = *entry.addresses;
        } else if (const auto known = state_.known_addresses.find(entry.domain);
                   blocking && known != state_.known_addresses.end()) {
          log::warn(kLogTarget, "Keeping the last known addresses of API domain {}", entry.domain);
          entry.addresses = known->second;
        }
      }
      addresses = distinct_addresses(*resolved);
    }
  }
  log::info(kLogTarget, "Resolved {} API domain IPs for whitelist", addresses.size());
  co_return addresses;
}

asio::awaitable<KillSwitchManager::OperationLock> KillSwitchManager::lock_operations() {
  auto locking = op_lock_.lock();
  async::AsyncMutex::Guard guard = co_await std::move(locking);
  // The guard sits in a shared_ptr so that the caller and a blocking task can hold it together;
  // the operation lock lasts until the later of them lets go.
  co_return OperationLock(std::make_shared<async::AsyncMutex::Guard>(std::move(guard)));
}

asio::awaitable<Status> KillSwitchManager::run_task(std::shared_ptr<async::AsyncMutex::Guard> guard,
                                                    std::function<Status()> work) {
  // The task keeps the manager and the operation lock until its work is done.
  auto running = async::run_blocking(blocking_pool_,
                                     [self = shared_from_this(), guard = std::move(guard),
                                      work = std::move(work)]() -> Result<Status> { return work(); });
  auto outcome = co_await std::move(running);
  // There are two levels of failure: the outer one means that the task itself did not complete,
  // the inner one is the status that work returned.
  if (!outcome) co_return fail("task join failed", outcome.error());
  co_return *outcome;
}

// Applies a configuration unless an equal one is in force. The caller passes the lock it already
// holds, so its own checks and this apply form one step with respect to other operations.
asio::awaitable<Status> KillSwitchManager::enable_kill_switch(const OperationLock& lock,
                                                              KillSwitchConfig config,
                                                              std::vector<asio::ip::address> api_ips) {
  bool was_enabled = false;
  {
    std::shared_lock state(state_mutex_);
    was_enabled = state_.active.has_value();
    // The addresses must match as well, because the same domains may now resolve differently and
    // the rules then have to be written again. After a failed apply effective_config is empty, so
    // this comparison cannot succeed.
    if (was_enabled && state_.effective_config == config && state_.api_ips == api_ips) {
      log::debug(kLogTarget, "Kill switch enable skipped (effective config unchanged)");
      co_return Status{};
    }
  }
  // The plain this stays valid in the task because run_task captures a shared_ptr to the manager
  // next to the work.
  auto applying = run_task(lock.guard_, [this, config = std::move(config), api_ips = std::move(api_ips),
                                         was_enabled] { return apply(config, api_ips, was_enabled); });
  co_return co_await std::move(applying);
}

// Runs on the blocking pool under the operation lock, in the order policy, state file, firewall,
// memory. Memory comes last, so on a first enable readers see the kill switch as on only after the
// rules have been applied.
Status KillSwitchManager::apply(const KillSwitchConfig& config, const std::vector<asio::ip::address>& api_ips,
                                bool was_enabled) {
  // The policy to restore at disable: captured when the kill switch goes on,
  // kept while it stays on.
  std::optional<WindowsFirewallPolicyState> saved_policy;
  if (was_enabled) {
    // Capturing again at this point would record the kill switch's own blocking policy as the one
    // to restore.
    std::shared_lock lock(state_mutex_);
    saved_policy = state_.saved_policy;
  } else {
    // An invalid prefix or a failed capture returns before the state file is written or the rules
    // are applied.
    auto prefix = validated_rule_prefix(rule_prefix());
    if (!prefix) return std::unexpected(prefix.error());
    auto captured = capture_firewall_policy(netsh_);
    if (!captured) return std::unexpected(captured.error());
    saved_policy = std::move(*captured);
  }

  // Written before the rules are applied, so that a process ending halfway leaves the next start a
  // record to clean up from. The pid lets that start tell a running owner from one that is gone.
  const PersistentState record{
      .enabled = true,
      .vpn_server = config.vpn_server.transform([](const auto& ip) { return ip.to_string(); }),
      .enabled_at = unix_seconds_now(),
      .pid = process::current_process_id(),
      .windows_policy = saved_policy};
  // A failed write is logged and does not stop the enable: blocking takes precedence over the
  // record.
  if (auto written = write_persistent_state(*branding_, record); !written) {
    log::warn(kLogTarget, "Failed to write killswitch state file: {}", written.error().description());
  }

  if (auto applied = apply_windows_kill_switch(netsh_, rule_prefix(), config, api_ips); !applied) {
    // The firewall no longer holds the remembered configuration, so the next
    // identical request must apply again.
    std::unique_lock lock(state_mutex_);
    // The other fields keep their values: after a failed first enable the kill switch still counts
    // as off, and after a failed update it still counts as on, with its policy to restore.
    state_.effective_config.reset();
    return applied;
  }
  {
    // All fields change under one exclusive lock, so no reader sees the new target beside the old
    // addresses.
    std::unique_lock lock(state_mutex_);
    state_.active = ActiveTarget{config.vpn_interface, config.vpn_server};
    state_.effective_config = config;
    state_.api_ips = api_ips;
    state_.allow_lan = config.allow_lan;
    state_.extra_api_domains = config.extra_api_domains;
    state_.saved_policy = std::move(saved_policy);
  }
  if (!config.vpn_server) {
    log::info(kLogTarget, "Kill switch enabled (no VPN connected — blocking all traffic)");
  } else {
    log::info(kLogTarget, "Kill switch enabled for VPN server {}:{}", config.vpn_server->to_string(),
              config.vpn_port);
  }
  return {};
}

asio::awaitable<Status> KillSwitchManager::enable_kill_switch_with_domains(KillSwitchConfig config) {
  // Names are resolved before the operation lock is taken, so a slow lookup does not hold up a
  // disable.
  auto resolving = resolve_api_domain_addresses(config.extra_api_domains);
  std::vector<asio::ip::address> api_ips = co_await std::move(resolving);
  auto locking = lock_operations();
  const OperationLock lock = co_await std::move(locking);
  auto enabling = enable_kill_switch(lock, std::move(config), std::move(api_ips));
  co_return co_await std::move(enabling);
}

// Does nothing and reports success when the kill switch is off or no target exists. These first
// checks only save a lookup; reapply decides again once it holds the operation lock.
asio::awaitable<Status> KillSwitchManager::update_kill_switch_server(TargetSource current_target) {
  if (!is_kill_switch_enabled()) co_return Status{};
  const std::optional<VpnServerTarget> target = current_target();
  if (!target) co_return Status{};
  log::info(kLogTarget, "Updating kill switch with VPN server {}:{}", target->server_ip.to_string(),
            target->server_port);
  auto updating = reapply("update", [current_target](std::vector<std::string> domains, bool allow_lan) {
    // Asked again under the lock: a later tunnel start may have replaced the target.
    return current_target().transform([&](const VpnServerTarget& now) {
      return kill_switch_config_for(std::move(domains), allow_lan, now);
    });
  });
  co_return co_await std::move(updating);
}

// Leaves the kill switch on but without a server, so the allow-list is all that stays reachable.
asio::awaitable<Status> KillSwitchManager::clear_kill_switch_server() {
  if (!is_kill_switch_enabled()) co_return Status{};
  log::info(kLogTarget, "Clearing VPN server from kill switch (blocking all traffic)");
  auto clearing = reapply("clear", [](std::vector<std::string> domains, bool allow_lan) {
    return std::optional(kill_switch_config_without_vpn(std::move(domains), allow_lan));
  });
  co_return co_await std::move(clearing);
}

// The common path of update and clear: resolve the remembered domains, take the operation lock,
// look at the state again, then enable with what make_config builds. An empty result from
// make_config means that there is nothing left to apply and counts as success.
asio::awaitable<Status> KillSwitchManager::reapply(
    std::string_view action,
    std::function<std::optional<KillSwitchConfig>(std::vector<std::string>, bool)> make_config) {
  std::vector<std::string> domains;
  {
    std::shared_lock state(state_mutex_);
    domains = state_.extra_api_domains;
  }
  auto resolving = resolve_api_domain_addresses(std::move(domains));
  std::vector<asio::ip::address> api_ips = co_await std::move(resolving);
  auto locking = lock_operations();
  const OperationLock lock = co_await std::move(locking);
  bool allow_lan = true;
  {
    std::shared_lock state(state_mutex_);
    // A disable may have finished while names were being resolved; applying now would turn the
    // kill switch back on.
    if (!state_.active) {
      log::debug(kLogTarget, "Kill switch was disabled during DNS resolution, skipping {}", action);
      co_return Status{};
    }
    allow_lan = state_.allow_lan;
    domains = state_.extra_api_domains;
  }
  std::optional<KillSwitchConfig> config = make_config(std::move(domains), allow_lan);
  if (!config) {
    log::debug(kLogTarget, "VPN tunnel gone before the kill switch {}, skipping", action);
    co_return Status{};
  }
  auto enabling = enable_kill_switch(lock, std::move(*config), std::move(api_ips));
  co_return co_await std::move(enabling);
}

asio::awaitable<Status> KillSwitchManager::disable_kill_switch() {
  auto locking = lock_operations();
  const OperationLock lock = co_await std::move(locking);
  // Checked after the lock is taken, so an enable that was still running has finished and its
  // outcome is seen. Disabling twice is a success.
  if (!is_kill_switch_enabled()) {
    log::debug(kLogTarget, "Kill switch already disabled");
    co_return Status{};
  }
  auto disabling = run_task(lock.guard_, [this] { return disable(); });
  co_return co_await std::move(disabling);
}

// Runs on the blocking pool under the operation lock. If the firewall step fails, it returns
// before memory and state file change, so the kill switch still counts as active and a later
// disable can try again with the same saved policy.
Status KillSwitchManager::disable() {
  std::optional<WindowsFirewallPolicyState> saved_policy;
  {
    std::shared_lock lock(state_mutex_);
    saved_policy = state_.saved_policy;
  }
  if (auto disabled = disable_windows_kill_switch(netsh_, rule_prefix(), saved_policy); !disabled)
    return disabled;
  {
    std::unique_lock lock(state_mutex_);
    state_.active.reset();
    state_.effective_config.reset();
    state_.api_ips.clear();
    state_.extra_api_domains.clear();
    state_.saved_policy.reset();
    // Dropped with the rest, so a later enable does not fall back on addresses from this period.
    state_.known_addresses.clear();
  }
  // The file goes after the rules: a process ending in between leaves a record that makes the next
  // start clean up again.
  if (auto removed = remove_persistent_state(*branding_); !removed) {
    log::warn(kLogTarget, "Failed to remove killswitch state file: {}", removed.error().description());
  }
  log::info(kLogTarget, "Kill switch disabled");
  return {};
}

namespace {

// A record that exists but cannot be read or trusted (another account could
// have written it) still says that a kill switch was left in force, only no
// longer what to restore: the kill switch's rules go,
// and every profile that blocks outbound traffic allows it again (the Windows
// default), keeping its inbound policy.
void cleanup_after_unreadable_state(const Branding& branding, const Netsh& netsh) {
  log::warn(kLogTarget,
            "Killswitch state file is unreadable; removing the kill switch's rules and allowing outbound "
            "traffic where it is blocked");
  // Stays empty when the policy cannot be read; the cleanup then runs with no policy to restore.
  std::optional<WindowsFirewallPolicyState> restore;
  if (auto current = capture_firewall_policy(netsh); current) {
    restore = std::move(*current);
    // For example, BlockInbound with BlockOutbound becomes BlockInbound with AllowOutbound, while
    // an outbound NotConfigured is left as it is.
    for (WindowsProfilePolicy* profile : {&restore->domain, &restore->private_, &restore->public_}) {
      if (profile->outbound == "BlockOutbound") profile->outbound = "AllowOutbound";
    }
  } else {
    log::warn(kLogTarget, "Failed to read the firewall policy: {}", current.error().description());
  }
  cleanup_rules_sync(netsh, branding.killswitch_branding().wfp_rule_prefix, restore);
  if (auto removed = discard_persistent_state(branding); !removed) {
    log::warn(kLogTarget, "Failed to remove stale state file: {}", removed.error().description());
  }
}

}  // namespace

// Undoes what an earlier process left in force, going by its state file. No file means nothing to
// do, a file that does not load takes the fallback above, the record of another running daemon is
// left alone, and otherwise the rules are removed using the saved policy.
void cleanup_stale_kill_switch_state(const Branding& branding, const NetshRunner& netsh) {
  const std::optional<PersistentState> state = load_persistent_state(branding);
  if (!state) {
    if (persistent_state_exists(branding)) cleanup_after_unreadable_state(branding, Netsh(netsh));
    return;
  }
  // The running owner still relies on these rules, and removing them would lift its kill switch.
  if (is_other_daemon_running(state->pid)) {
    log::debug(kLogTarget, "Killswitch state file exists but PID {} is still running, skipping cleanup",
               state->pid);
    return;
  }
  log::warn(kLogTarget,
            "Found stale killswitch state from crashed process (PID {}), cleaning up firewall rules",
            state->pid);
  // Rules go before the file here too, so an interrupted cleanup can be repeated at the next
  // start.
  cleanup_rules_sync(Netsh(netsh), branding.killswitch_branding().wfp_rule_prefix, state->windows_policy);
  if (auto removed = remove_persistent_state(branding); !removed) {
    log::warn(kLogTarget, "Failed to remove stale state file: {}", removed.error().description());
  }
  log::info(kLogTarget, "Cleaned up stale killswitch rules from previous crash");
}

}  // namespace halvane::daemon
