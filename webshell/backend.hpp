#pragma once
// What a window system offers the framework. Two implement it: GTK + WebKitGTK for real windows
// and the headless one for tests. Every call but `post` and `on_main_thread` is made on the
// thread that runs `run` (the main thread); failures come back as errors, never as a crash.
// Sizes, positions and rectangles are physical pixels.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webshell/ipc.hpp"
#include "webshell/scheme.hpp"
#include "webshell/types.hpp"

namespace halvane::webshell {

// What the framework asks of every page it creates.
struct PageSetup {
  std::string init_script;              // runs before the page's own scripts, in app-origin pages only
  std::string app_origin;               // "halvane-app://localhost"
  std::vector<std::string> schemes;     // custom schemes to answer through BackendSink::scheme_request
  std::string user_agent;               // empty: the engine's own
};

// What a backend reports, on the main thread.
class BackendSink {
 public:
  virtual ~BackendSink() = default;
  // The loop has started; create windows and run the setup step now.
  virtual void ready() = 0;
  // The user asked to close the window; true prevents the close.
  virtual bool close_requested(const std::string& label) = 0;
  virtual void focus_changed(const std::string& label, bool focused) = 0;
  virtual void window_destroyed(const std::string& label) = 0;
  // One message of the page's bridge (JSON text) from a page of `origin`.
  virtual void page_message(const std::string& label, const std::string& origin, const std::string& text) = 0;
  virtual void scheme_request(SchemeRequest request, SchemeResponder responder) = 0;
  // Whether the window may navigate to `url`; false keeps it where it is. `followed_link`: a
  // top-level link the user followed (or asked to open in a new window), not a frame's or a
  // script's own navigation.
  virtual bool navigation_requested(const std::string& label, const std::string& url, bool followed_link) = 0;
  virtual void tray_event(const std::string& tray_id, const TrayEvent& event) = 0;
  virtual void menu_event(const std::string& tray_id, const std::string& item_id) = 0;
};

// A reply to one invoke, or an event, for a page's bridge.
struct PageDelivery {
  enum class Kind { Reply, Event };
  Kind kind = Kind::Event;
  std::uint64_t id = 0;  // the invoke's id (replies)
  bool ok = true;        // replies: resolved or rejected
  std::string event;     // events: the name
  Json payload;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  Image icon;
  Menu menu;
  bool menu_on_left_click = true;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread until quit; calls sink.ready() once it runs.
  virtual void run(BackendSink& sink) = 0;
  virtual void quit() = 0;
  // Carries `fn` to the main thread. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  virtual Status create_window(const WindowConfig& config, const PageSetup& page) = 0;
  virtual Status destroy_window(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status minimize(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_skip_taskbar(std::string_view label, bool skip) = 0;
  virtual Status set_decorations(std::string_view label, bool decorations) = 0;
  virtual Status set_resizable(std::string_view label, bool resizable) = 0;
  virtual Status set_size(std::string_view label, Size size) = 0;
  virtual Status set_min_size(std::string_view label, std::optional<Size> size) = 0;
  virtual Status set_max_size(std::string_view label, std::optional<Size> size) = 0;
  virtual Status set_position(std::string_view label, Position position) = 0;
  // Centres the window on its monitor.
  virtual Status center(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  // What the window shows where its page has not drawn yet (before the page's first frame and
  // beneath a page without a background of its own); a transparent window stays transparent.
  virtual Status set_background_color(std::string_view label, Rgba colour) = 0;
  // Runs a script in the window's page without waiting for its result.
  virtual Status eval(std::string_view label, std::string_view script) = 0;
  virtual Status start_dragging(std::string_view label) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<bool> is_minimized(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  virtual Result<Size> outer_size(std::string_view label) = 0;
  virtual Result<Position> outer_position(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  // The window system's handle of the window (the HWND on Windows, the X window on X11).
  virtual Result<std::uintptr_t> native_handle(std::string_view label) = 0;
  virtual Result<bool> is_decorated(std::string_view label) = 0;
  virtual Result<bool> is_fullscreen(std::string_view label) = 0;
  virtual Status set_maximized(std::string_view label, bool maximized) = 0;
  virtual Status set_fullscreen(std::string_view label, bool fullscreen) = 0;
  // Hands a reply or an event to the window's page bridge.
  virtual Status deliver(std::string_view label, const PageDelivery& delivery) = 0;

  virtual Status create_tray(const TraySpec& spec) = 0;
  virtual Status remove_tray(std::string_view id) = 0;
  virtual Status set_tray_tooltip(std::string_view id, std::string_view tooltip) = 0;
  virtual Status set_tray_menu(std::string_view id, const Menu& menu) = 0;
  virtual Status set_tray_icon(std::string_view id, const Image& icon) = 0;
  virtual Status set_tray_visible(std::string_view id, bool visible) = 0;
  // Where the icon sits; none while no notification area shows it.
  virtual Result<std::optional<Rect>> tray_rect(std::string_view id) = 0;
  // Every monitor of the display; the primary one marked.
  virtual Result<std::vector<Monitor>> monitors() = 0;

  // Shows the box without waiting; `done` gets the answer later, on the main thread, exactly
  // once (unless this fails).
  virtual Status show_message_dialog(const MessageDialog& dialog,
                                     std::function<void(std::optional<std::size_t> chosen)> done) = 0;
  virtual Status show_notification(const Notification& notification) = 0;
};

}  // namespace halvane::webshell
