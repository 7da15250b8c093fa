#pragma once
// The GUI program's one shared state: each field behind its own short lock, taken only to copy
// a value in or out, so the main thread and the tasks never wait on one another for long.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/mutex.hpp"
#include "base/async/channel.hpp"
#include "state/vpn_listeners.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

class DaemonClient;

enum class ConnectionState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };
enum class VpnProtocol : std::uint8_t { OpenVpn = 0, WireGuard = 1, Shadowsocks = 2, None = 3 };

// The auth token text and, once the daemon link has connected, its client.
using DaemonClientPair = std::pair<std::string, std::shared_ptr<DaemonClient>>;
using DaemonClientSlot = std::optional<DaemonClientPair>;

// One server as the tray shows it.
struct ServerEntry {
  std::string ip;
  std::string country;
  std::optional<std::string> location_key;  // "<country code>:<city>"
  std::optional<std::string> city;
  std::optional<std::string> code;  // the tray item id when present
};

// How the window sits beside the tray in tray mode; every member optional.
struct TrayWindowConfig {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<bool> hide_on_blur;
  std::optional<bool> force;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
};

// An awaitable notification that keeps at most one wake-up while nobody waits.
class Notify {
 public:
  Notify();
  void notify_one();
  // One waiter at a time.
  asio::awaitable<void> wait();

 private:
  using Signals = async::Channel<bool>;
  std::pair<Signals::Sender, Signals::Receiver> channel_;
};

class AppState {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  void set_connection_state(ConnectionState state);
  ConnectionState connection_state() const;
  void set_backend_connected(bool connected);
  void set_active_protocol(VpnProtocol protocol);
  void set_language_code(std::string code);
  void set_translations(std::map<std::string, std::string> translations);
  // The translation of an English label, or the label itself.
  std::string translate(const std::string& key) const;
  void set_app_title(std::string title);
  std::string app_title() const;
  void set_tray_mode_flag(bool on);
  bool is_tray_mode() const;
  void set_started_in_tray(bool on);
  void set_tray_window_config(TrayWindowConfig config);
  TrayWindowConfig tray_window_config() const;
  void record_auto_hide(Instant at);
  std::optional<Instant> last_auto_hide() const;
  void set_kill_switch_enabled(bool on);
  void set_fcm_connected(bool on);
  bool is_fcm_connected() const;
  void set_fcm_token(std::optional<std::string> token);
  std::optional<std::string> get_fcm_token() const;

  // Fields whose users take the lock themselves (copy, release, then work).
  async::AsyncMutexed<DaemonClientSlot> client_slot;
  struct {
    mutable std::mutex mutex;
    std::optional<ServerEntry> value;
  } current_server_entry;
  struct {
    mutable std::mutex mutex;
    std::vector<ServerEntry> value;
  } server_list;
  Notify fcm_reconnect;
  VpnListeners vpn_listeners;
  std::atomic<bool> quitting{false};

  // Values of the fields that only their writers use; for tests and diagnostics.
  VpnProtocol active_protocol() const;
  bool backend_connected() const;
  std::string language_code() const;
  bool started_in_tray() const;
  bool kill_switch_enabled() const;

 private:
  template <class T>
  struct Guarded {
    mutable std::mutex mutex;
    T value;
    void set(T v) {
      std::lock_guard lock(mutex);
      value = std::move(v);
    }
    T get() const {
      std::lock_guard lock(mutex);
      return value;
    }
  };

  Guarded<std::string> language_code_{{}, "en_US"};
  Guarded<std::string> title_{{}, "VPN"};
  Guarded<std::optional<std::string>> fcm_token_;
  Guarded<std::map<std::string, std::string>> translations_;
  Guarded<TrayWindowConfig> tray_window_;
  Guarded<std::optional<Instant>> auto_hidden_at_;
  Guarded<ConnectionState> connection_{{}, ConnectionState::Disconnected};
  Guarded<VpnProtocol> protocol_{{}, VpnProtocol::None};
  Guarded<bool> backend_connected_{{}, false};
  Guarded<bool> tray_mode_{{}, false};
  Guarded<bool> started_in_tray_{{}, false};
  Guarded<bool> kill_switch_enabled_{{}, false};
  Guarded<bool> fcm_connected_{{}, false};
};

// The program's AppState; stops the program when none is managed.
AppState& app_state(const webshell::AppHandle& app);

}  // namespace halvane::gui
