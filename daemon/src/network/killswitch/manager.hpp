#pragma once
// The kill-switch manager: the daemon's one handle on the kill switch. It
// keeps what is in force, serialises every change under its operation lock,
// resolves the API domains that stay reachable, keeps "killswitch.state" in
// step with the firewall and runs all firewall work on the blocking pool.
//
// Firewall work, once started, runs to its end with the operation lock held,
// even when the caller stops waiting, so two changes never interleave and the
// in-memory state always matches what was applied.

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/async/mutex.hpp"
#include "base/error.hpp"
#include "config/branding.hpp"
#include "network/killswitch/api_domains.hpp"
#include "network/killswitch/config.hpp"
#include "network/killswitch/firewall_policy.hpp"
#include "network/killswitch/netsh.hpp"
#include "network/killswitch/target.hpp"

namespace halvane::daemon {

// What the status method reports; the two values are absent while disabled.
struct KillSwitchStatus {
  bool enabled = false;
  std::optional<asio::ip::address> vpn_server;
  std::optional<std::string> vpn_interface;
};

// The platform calls of the kill switch; tests replace both.
struct KillSwitchPlatform {
  NetshRunner netsh = system_netsh_runner();
  HostResolver resolver = system_host_resolver();
};

// The current kill-switch target of a tunnel engine; none while it has no
// connected tunnel.
using TargetSource = std::function<std::optional<VpnServerTarget>()>;

class KillSwitchManager : public std::enable_shared_from_this<KillSwitchManager> {
 public:
  // Proof that the holder owns the operation lock; released when destroyed
  // (or, when firewall work is still running, after that work).
  class OperationLock {
   private:
    friend class KillSwitchManager;
    explicit OperationLock(std::shared_ptr<async::AsyncMutex::Guard> guard) : guard_(std::move(guard)) {}
    std::shared_ptr<async::AsyncMutex::Guard> guard_;
  };

  // A disabled manager. `blocking_pool` must outlive it.
  static std::shared_ptr<KillSwitchManager> create(std::shared_ptr<const Branding> branding,
                                                   asio::thread_pool& blocking_pool,
                                                   KillSwitchPlatform platform = {});
  // Released while enabled: deletes the rules, restores the saved policy and
  // removes the state file, synchronously.
  ~KillSwitchManager();
  KillSwitchManager(const KillSwitchManager&) = delete;
  KillSwitchManager& operator=(const KillSwitchManager&) = delete;

  // From now on a release leaves the rules, the policy and the state file in
  // force (the daemon stops; its next start removes them).
  void keep_in_force_on_release();

  bool is_kill_switch_enabled() const;
  KillSwitchStatus read_kill_switch_status() const;
  // Whether the firewall answers: "netsh advfirewall show currentprofile"
  // starts and exits with 0. Runs on the blocking pool.
  asio::awaitable<bool> firewall_available() const;

  // The API domains' addresses, without loopback, link-local and duplicates.
  // While the kill switch blocks traffic, a domain that no longer resolves
  // keeps its last known addresses. Never fails.
  asio::awaitable<std::vector<asio::ip::address>> resolve_api_domain_addresses(
      std::vector<std::string> domains);
  asio::awaitable<OperationLock> lock_operations();

  // Applies `config` with `api_ips` under the caller's operation lock; skipped
  // when exactly this is already in force.
  asio::awaitable<Status> enable_kill_switch(const OperationLock& lock, KillSwitchConfig config,
                                             std::vector<asio::ip::address> api_ips);
  // Resolves the configuration's domains, then applies it under the lock.
  asio::awaitable<Status> enable_kill_switch_with_domains(KillSwitchConfig config);
  // After a tunnel start: lets the engine's current target through (asked
  // again under the lock, so the newest server wins). Nothing while disabled.
  asio::awaitable<Status> update_kill_switch_server(TargetSource current_target);
  // After a tunnel stop: re-applies without a server. Nothing while disabled.
  asio::awaitable<Status> clear_kill_switch_server();
  // Deletes the rules and restores the policy captured by the first enable.
  asio::awaitable<Status> disable_kill_switch();

 private:
  struct ActiveTarget {
    std::optional<std::string> vpn_interface;
    std::optional<asio::ip::address> vpn_server;
  };
  struct State {
    std::vector<asio::ip::address> api_ips;  // of the last successful apply
    std::vector<std::string> extra_api_domains;
    std::optional<KillSwitchConfig> effective_config;
    std::optional<ActiveTarget> active;  // present exactly while enabled
    bool allow_lan = true;
    std::optional<WindowsFirewallPolicyState> saved_policy;                 // captured when switched on
    std::map<std::string, std::vector<asio::ip::address>> known_addresses;  // per domain, last answer
  };

  KillSwitchManager(std::shared_ptr<const Branding> branding, asio::thread_pool& blocking_pool,
                    KillSwitchPlatform platform);

  // Re-applies with the stored domains and flag and the configuration built
  // by `make_config`; `action` names the operation in the log lines.
  asio::awaitable<Status> reapply(
      std::string_view action,
      std::function<std::optional<KillSwitchConfig>(std::vector<std::string>, bool)> make_config);
  // Runs firewall work on the blocking pool; its abnormal end is "task join failed".
  asio::awaitable<Status> run_task(std::shared_ptr<async::AsyncMutex::Guard> guard,
                                   std::function<Status()> work);
  Status apply(const KillSwitchConfig& config, const std::vector<asio::ip::address>& api_ips,
               bool was_enabled);
  Status disable();
  const std::string& rule_prefix() const;

  std::shared_ptr<const Branding> branding_;
  asio::thread_pool& blocking_pool_;
  Netsh netsh_;
  HostResolver resolver_;
  async::AsyncMutex op_lock_;
  mutable std::shared_mutex state_mutex_;
  State state_;
  std::atomic<bool> keep_in_force_ = false;
};

// The start-up clean-up of a daemon that ended without disabling: when the
// state file names a process that is no longer a running daemon, deletes the
// rules, restores the saved policy and removes the file. A file that cannot
// be read or is not the daemon's own gives nothing to restore: the rules go,
// outbound traffic is allowed where it is blocked, the file is removed and
// the state folder made the daemon's own again. Never fails.
void cleanup_stale_kill_switch_state(const Branding& branding,
                                     const NetshRunner& netsh = system_netsh_runner());

}  // namespace halvane::daemon
