#pragma once
// What the GTK backend's window and tray halves share: the loop's state, the windows with their
// web views, and the tray icons. Main thread only, except the posting queue.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "webshell/gtk/gtk_backend.hpp"

namespace halvane::webshell {

struct GtkWindowRecord {
  GtkBackend::Impl* impl = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool resizable = true;
  bool minimized = false;
  // The window's own background (set_background_color); held by the window's style context.
  GtkCssProvider* background = nullptr;
  bool fullscreen = false;
  std::optional<Size> min_size;  // logical pixels
  std::optional<Size> max_size;
  // The last button press in the page, which a move-drag starts from.
  guint press_button = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;
};

struct GtkTrayRecord {
  GtkBackend::Impl* impl = nullptr;
  std::string id;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  bool menu_on_left_click = true;
};

struct GtkBackend::Impl {
  std::thread::id main;
  BackendSink* sink = nullptr;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  // A drain at idle priority (work posted from the main thread) and one at the default priority
  // (work posted from other threads); either takes the whole queue.
  bool idle_drain_scheduled = false;
  bool prompt_drain_scheduled = false;
  bool stopped = false;

  bool automation = false;
  // The first window made; the page a WebDriver session drives.
  std::string first_window;
  WebKitWebContext* web_context = nullptr;
  std::set<std::string> schemes;
  // The page channel's module folder, and the app origins it serves (every window's so far).
  std::string page_channel_folder;
  std::set<std::string> app_origins;
  std::map<std::string, std::unique_ptr<GtkWindowRecord>, std::less<>> windows;
  std::map<std::string, std::unique_ptr<GtkTrayRecord>, std::less<>> trays;

  // Queues `fn` for the main thread; dropped once the loop has ended. Any thread.
  void post(std::function<void()> fn);
  Result<GtkWindowRecord*> window(std::string_view label);
  Result<GtkTrayRecord*> tray(std::string_view id);
  // Releases every tray icon (the loop has ended or the backend goes).
  void release_trays();
};

// Sets the menu of a tray record, replacing the old one.
void set_tray_record_menu(GtkTrayRecord& record, const Menu& menu);

// The X window of a GDK window; none when there is none or the display is not X11. (In a file of
// its own: the X11 headers define names such as Status.)
std::optional<std::uintptr_t> x11_window_id(GdkWindow* window);

}  // namespace halvane::webshell
