/*
 * Holds the values that the program's parts share, each guarded by its own mutex. The accessors
 * copy values in and out, so callers never hold a reference into a guarded field. Two reads in a
 * row are not one snapshot: another thread may write between them. Setting a value wakes nobody;
 * Notify is the separate means for that. The state must be managed by the application before
 * app_state is first called.
 */
#include "state/app_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace halvane::gui {

Notify::Notify() : channel_(Signals::bounded(1)) {}

// Never blocks. When a signal is already queued the new one is dropped, so three calls before a
// wait cause one wake-up, and the waiter must look at the current state instead of counting
// signals.
void Notify::notify_one() { (void)channel_.first.try_send(true); }

asio::awaitable<void> Notify::wait() { (void)co_await channel_.second.recv(); }

void AppState::set_connection_state(ConnectionState state) { connection_.set(state); }
ConnectionState AppState::connection_state() const { return connection_.get(); }
void AppState::set_backend_connected(bool connected) { backend_connected_.set(connected); }
void AppState::set_active_protocol(VpnProtocol protocol) { protocol_.set(protocol); }
void AppState::set_language_code(std::string code) { language_code_.set(std::move(code)); }
void AppState::set_translations(std::map<std::string, std::string> translations) {
  translations_.set(std::move(translations));
}
std::string AppState::translate(const std::string& key) const {
  // Locks directly instead of calling get, which would copy the whole map for each label. The
  // result is a copy, so it stays valid when set_translations replaces the map.
  std::lock_guard lock(translations_.mutex);
  auto found = translations_.value.find(key);
  return found == translations_.value.end() ? key : found->second;
}
void AppState::set_app_title(std::string title) { title_.set(std::move(title)); }
std::string AppState::app_title() const { return title_.get(); }
void AppState::set_tray_mode_flag(bool on) { tray_mode_.set(on); }
bool AppState::is_tray_mode() const { return tray_mode_.get(); }
void AppState::set_started_in_tray(bool on) { started_in_tray_.set(on); }
void AppState::set_tray_window_config(TrayWindowConfig config) { tray_window_.set(config); }
TrayWindowConfig AppState::tray_window_config() const { return tray_window_.get(); }
void AppState::record_auto_hide(Instant at) { auto_hidden_at_.set(at); }
std::optional<AppState::Instant> AppState::last_auto_hide() const { return auto_hidden_at_.get(); }
void AppState::set_kill_switch_enabled(bool on) { kill_switch_enabled_.set(on); }
void AppState::set_fcm_connected(bool on) { fcm_connected_.set(on); }
bool AppState::is_fcm_connected() const { return fcm_connected_.get(); }
void AppState::set_fcm_token(std::optional<std::string> token) { fcm_token_.set(std::move(token)); }
std::optional<std::string> AppState::get_fcm_token() const { return fcm_token_.get(); }

VpnProtocol AppState::active_protocol() const { return protocol_.get(); }
bool AppState::backend_connected() const { return backend_connected_.get(); }
std::string AppState::language_code() const { return language_code_.get(); }
bool AppState::started_in_tray() const { return started_in_tray_.get(); }
bool AppState::kill_switch_enabled() const { return kill_switch_enabled_.get(); }

AppState& app_state(const webshell::AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) {
    // There is no state to fall back on, so a call that comes too early ends the process with a
    // message instead of returning an error.
    std::fprintf(stderr, "state() called before manage() for halvanevpn_lib::state::AppState\n");
    std::abort();
  }
  return *state;
}

}  // namespace halvane::gui
