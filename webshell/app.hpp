#pragma once
// The application: builder, handle, windows, tray icons, events to pages and the run loop.
//
// The handle is a cheap copy usable from any thread. Window, tray and event operations are
// carried to the main thread (the one in App::run) and waited for; on the main thread they run
// inline. Every operation reports failure as an error; none stops the program. Sizes, positions
// and rectangles are physical pixels.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "webshell/backend.hpp"
#include "webshell/context.hpp"
#include "webshell/ipc.hpp"
#include "webshell/plugin.hpp"
#include "webshell/scheme.hpp"

namespace halvane::webshell {

namespace detail {
class Core;
}

class AppHandle;

// Events of the run loop, handed to the run handler on the main thread.
struct RunEvent {
  enum class Kind { Ready, ExitRequested, CloseRequested, Focused, Destroyed, Exit };
  Kind kind = Kind::Ready;
  std::string window;           // CloseRequested, Focused, Destroyed
  bool focused = false;         // Focused
  std::optional<int> exit_code; // ExitRequested: set when asked for by exit()

  // CloseRequested: keep the window; ExitRequested without a code: keep running.
  void prevent() { prevented = true; }
  bool prevented = false;
};

// One call of one of the program's own commands, as the invoke handler receives it.
struct Invocation {
  InvokeRequest request;
  std::shared_ptr<detail::Core> core;
  InvokeResponder responder;

  AppHandle app() const;
};

class Window {
 public:
  const std::string& label() const { return label_; }

  Status show() const;
  Status hide() const;
  Status set_focus() const;
  Status minimize() const;
  Status unminimize() const;
  Status set_skip_taskbar(bool skip) const;
  Status set_decorations(bool decorations) const;
  Status set_resizable(bool resizable) const;
  Status set_size(Size size) const;
  Status set_min_size(std::optional<Size> size) const;
  Status set_max_size(std::optional<Size> size) const;
  Status set_position(Position position) const;
  Status center() const;
  Status set_always_on_top(bool on_top) const;
  Status set_background_color(Rgba colour) const;
  Status start_dragging() const;
  Status navigate(std::string_view url) const;
  Status reload() const;
  // Runs a script in the page without waiting for its result.
  Status eval(std::string_view script) const;
  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<Size> outer_size() const;
  Result<Position> outer_position() const;
  Result<double> scale_factor() const;
  // The window system's handle of the window (the HWND on Windows).
  Result<std::uintptr_t> native_handle() const;
  // Sends the event to this window's page only.
  Status emit(std::string_view event, const Json& payload) const;

 private:
  friend class AppHandle;
  Window(std::shared_ptr<detail::Core> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<detail::Core> core_;
  std::string label_;
};

struct TrayConfig {
  TraySpec spec;
  std::function<void(const AppHandle&, const std::string& item_id)> on_menu;
  std::function<void(const AppHandle&, const TrayEvent&)> on_event;
};

class TrayIcon {
 public:
  const std::string& id() const { return id_; }
  Status set_tooltip(std::string_view tooltip) const;
  Status set_menu(const Menu& menu) const;
  Status set_icon(const Image& icon) const;
  Status set_visible(bool visible) const;
  // Where the icon sits on the screen; none while no notification area shows it.
  Result<std::optional<Rect>> rect() const;

 private:
  friend class AppHandle;
  TrayIcon(std::shared_ptr<detail::Core> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  std::shared_ptr<detail::Core> core_;
  std::string id_;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  const Context& context() const;
  async::Runtime& runtime() const;

  // Managed state, registered once per type with Builder::manage.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Sends the event to every page that listens for it and to the program's own listeners.
  // Names are letters, digits, "-", "/", ":" and "_".
  Status emit(std::string_view event, const Json& payload) const;
  // The program's own listener of an event; called on the emitting thread.
  void listen(std::string event, std::function<void(const Json&)> handler) const;

  Result<TrayIcon> create_tray(TrayConfig config) const;
  std::optional<TrayIcon> tray_by_id(std::string_view id) const;
  // Hides and releases the icon.
  Status remove_tray(std::string_view id) const;
  Result<std::vector<Monitor>> monitors() const;
  // The primary monitor, if the display names one.
  Result<std::optional<Monitor>> primary_monitor() const;

  // Per-user folders named by the configuration's identifier, and the installation's folder.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_config_dir() const;
  std::filesystem::path app_local_data_dir() const;
  std::filesystem::path app_cache_dir() const;
  Result<std::filesystem::path> resource_dir() const;

  // Runs `fn` on the main thread and waits for it; inline when already there. Fails when the
  // loop has ended.
  Status run_on_main(std::function<void()> fn) const;
  bool on_main_thread() const;

  // Asks the loop to end with `code` (plugins save their state first).
  void exit(int code) const;
  // Saves the plugins' state and starts the program again with the same arguments, ending this
  // process. Does not return.
  [[noreturn]] void restart() const;

  std::shared_ptr<detail::Core> core() const { return core_; }

 private:
  std::shared_ptr<void> find_state(std::type_index type) const;
  std::shared_ptr<detail::Core> core_;
};

class App {
 public:
  AppHandle handle() const { return AppHandle(core_); }
  // Runs the loop on this thread until the application exits; the exit code, or the setup
  // step's error.
  Result<int> run(std::function<void(const AppHandle&, RunEvent&)> handler);

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

class Builder {
 public:
  Builder(std::unique_ptr<Backend> backend, async::Runtime& runtime);

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Registers managed state; a second registration of one type is a programming error.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_erased(typeid(T), std::move(state));
  }
  // Answers every request of `scheme` ("halvane-app"); the handler must answer through the
  // responder, from any thread, and should return at once.
  Builder& register_async_uri_scheme(std::string scheme,
                                     std::function<void(const AppHandle&, SchemeRequest, SchemeResponder)> handler);
  // Runs once on the main thread when the loop is ready, after the configured windows exist.
  Builder& setup(std::function<Status(const AppHandle&)> setup);
  // Gets every permitted call of the program's own commands; false when the name is unknown.
  Builder& invoke_handler(std::function<bool(Invocation)> handler);

  Result<App> build(Context context);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<detail::Core> core_;
};

// The bridge script every app-origin page gets first: `window.__WEBSHELL__` with `invoke(cmd,
// args)` and `event.listen(name, handler)`.
std::string_view bridge_script();

}  // namespace halvane::webshell
