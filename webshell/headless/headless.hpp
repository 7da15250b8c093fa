#pragma once
// The headless backend: no screen, every window and tray is a record. It journals what the
// program did, and lets a test act as the user and the page: clicks, focus, close requests,
// invokes, scheme requests, and failures of chosen operations.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "webshell/backend.hpp"

namespace halvane::webshell {

class HeadlessBackend : public Backend {
 public:
  struct WindowState {
    WindowConfig config;
    std::string url;
    bool visible = true;
    bool focused = false;
    bool minimized = false;
    bool decorations = true;
    bool resizable = true;
    bool skip_taskbar = false;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    std::optional<Rgba> background;
    double scale = 1.0;
    Size size;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    Position position;
    std::string init_script;
    std::string user_agent;
    std::uintptr_t handle = 0;  // the native handle: 0x10000 for the first window, then counting up
    std::vector<std::string> scripts;  // run by eval, in order
  };
  struct TrayState {
    TraySpec spec;
    bool visible = true;
    std::optional<Rect> rect = Rect{{1800, 1050}, {24, 24}};
  };
  struct Reply {
    bool ok = false;
    Json value;
  };

  // --- What the test sees (any thread) ---
  // One line per operation the program asked for, e.g. "show main", "set_tooltip main-tray Halvane".
  std::vector<std::string> journal() const;
  std::optional<WindowState> window(const std::string& label) const;
  std::optional<TrayState> tray(const std::string& id) const;
  // Events delivered to the page of a window, in order.
  std::vector<PageDelivery> page_events(const std::string& label) const;
  // Waits until the page has received `count` events.
  std::vector<PageDelivery> wait_page_events(const std::string& label, std::size_t count) const;
  // Waits until the loop has started and the setup step has run (or the loop has ended).
  void wait_ready() const;

  // --- What the test does (any thread) ---
  // The next call of `operation` ("show", "create_tray", ...) fails with `message`.
  void fail_next(std::string operation, std::string message);
  // The display's monitors (at first one primary 1920x1080 monitor at the origin).
  void set_monitors(std::vector<Monitor> monitors);
  // What the window reports as its scale factor (at first 1.0).
  void set_scale_factor(const std::string& label, double scale);
  // Where the tray icon sits (at first 24x24 at 1800,1050); none: not shown in a notification area.
  void set_tray_rect(const std::string& id, std::optional<Rect> rect);
  // The page of `label` at `origin` calls invoke.
  std::future<Reply> invoke(std::string label, std::string origin, std::string cmd, Json payload);
  std::future<Reply> invoke_bytes(std::string label, std::string origin, std::string cmd, std::string bytes);
  std::future<SchemeResponse> request(std::string label, std::string uri);
  // The page tries to navigate; the future says whether it was allowed.
  std::future<bool> navigate_page(std::string label, std::string url, bool followed_link = true);
  // The user presses the close button; the future says whether the window closed.
  std::future<bool> request_close(std::string label);
  void set_focus(std::string label, bool focused);
  void click_tray(std::string id, TrayEvent event);
  void choose_menu_item(std::string id, std::string item);
  // Runs `fn` on the main thread and waits.
  void on_main(std::function<void()> fn);
  // Waits until `count` message boxes have been shown in all; every one shown so far.
  std::vector<MessageDialog> wait_dialogs(std::size_t count) const;
  // The user answers the oldest open message box (none: closes it); false when none is open.
  bool answer_dialog(std::optional<std::size_t> chosen);
  std::vector<Notification> notifications() const;
  // How many notifications have been shown in all, kept or not.
  std::size_t notifications_shown() const;
  // Whether the journal, the page's events and the notifications keep what they are handed (at
  // first they do); a long run such as a bench keeps nothing, and only the count above grows.
  void keep_records(bool keep);

  // --- Backend ---
  void run(BackendSink& sink) override;
  void quit() override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;

  Status create_window(const WindowConfig& config, const PageSetup& page) override;
  Status destroy_window(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_skip_taskbar(std::string_view label, bool skip) override;
  Status set_decorations(std::string_view label, bool decorations) override;
  Status set_resizable(std::string_view label, bool resizable) override;
  Status set_size(std::string_view label, Size size) override;
  Status set_min_size(std::string_view label, std::optional<Size> size) override;
  Status set_max_size(std::string_view label, std::optional<Size> size) override;
  Status set_position(std::string_view label, Position position) override;
  Status center(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_background_color(std::string_view label, Rgba colour) override;
  Status eval(std::string_view label, std::string_view script) override;
  Status start_dragging(std::string_view label) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Result<Position> outer_position(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<std::uintptr_t> native_handle(std::string_view label) override;
  Result<bool> is_decorated(std::string_view label) override;
  Result<bool> is_fullscreen(std::string_view label) override;
  Status set_maximized(std::string_view label, bool maximized) override;
  Status set_fullscreen(std::string_view label, bool fullscreen) override;
  Status deliver(std::string_view label, const PageDelivery& delivery) override;

  Status create_tray(const TraySpec& spec) override;
  Status remove_tray(std::string_view id) override;
  Status set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  Status set_tray_menu(std::string_view id, const Menu& menu) override;
  Status set_tray_icon(std::string_view id, const Image& icon) override;
  Status set_tray_visible(std::string_view id, bool visible) override;
  Result<std::optional<Rect>> tray_rect(std::string_view id) override;
  Result<std::vector<Monitor>> monitors() override;
  Status show_message_dialog(const MessageDialog& dialog,
                             std::function<void(std::optional<std::size_t>)> done) override;
  Status show_notification(const Notification& notification) override;

 private:
  // Journals the operation; its injected failure, if any.
  Status record(std::string_view operation, std::string line);
  Result<WindowState*> find_window(std::string_view operation, std::string_view label, std::string line);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  bool ready_ = false;
  bool stopped_ = false;
  std::thread::id main_;
  BackendSink* sink_ = nullptr;
  std::vector<std::string> journal_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, TrayState, std::less<>> trays_;
  std::vector<Monitor> monitors_{Monitor{Rect{{0, 0}, {1920, 1080}}, 1.0, true}};
  std::map<std::string, std::vector<PageDelivery>> events_;
  std::map<std::uint64_t, std::promise<Reply>> replies_;
  std::uint64_t next_call_ = 1;
  std::uintptr_t next_handle_ = 0x10000;
  std::vector<MessageDialog> dialogs_;
  std::deque<std::function<void(std::optional<std::size_t>)>> open_dialogs_;
  std::vector<Notification> notifications_;
  std::size_t notifications_shown_ = 0;
  bool keep_records_ = true;
};

}  // namespace halvane::webshell
