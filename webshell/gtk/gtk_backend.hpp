#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: real windows with a web view each, the custom schemes of
// their pages, and tray icons as GTK status icons (XEmbed notification area under X11).
//
// Every page gets its own user-content manager: the bridge script is injected as a user script
// into the top frame of app-origin pages only, and the page's messages arrive through the page
// channel (page_channel.hpp, whose module must lie in the "page-channel" folder beside the
// executable) together with the origin of the page the view shows. The custom
// schemes are registered once, as secure and CORS-enabled, and answered asynchronously through
// the sink. Sizes and positions of the window operations are physical pixels.

#include <memory>
#include <span>
#include <string>

#include "webshell/backend.hpp"
#include "webshell/gtk/page_channel.hpp"

namespace halvane::webshell {

struct GtkBackendOptions {
  // Lets a WebDriver (WebKitWebDriver, through the inspector server it names) drive the program:
  // the web context allows automation, every web view is created as controlled by automation, and
  // the driver's new browsing context is the first window's web view. Off, nothing of this exists.
  bool automation = false;
};

class GtkBackend : public Backend {
 public:
  // Opens the display (GTK's own arguments are not read). The calling thread becomes the main
  // thread and must be the one that calls `run`.
  static Result<std::unique_ptr<GtkBackend>> create(GtkBackendOptions options = {});
  ~GtkBackend() override;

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
  // Physical pixels: the icon's area times the scale of the monitor it sits on.
  Result<std::optional<Rect>> tray_rect(std::string_view id) override;
  Result<std::vector<Monitor>> monitors() override;

  // A GTK message dialog, modal to its parent window when it has one.
  Status show_message_dialog(const MessageDialog& dialog,
                             std::function<void(std::optional<std::size_t> chosen)> done) override;
  // Through the desktop's notification service (org.freedesktop.Notifications on the session bus).
  Status show_notification(const Notification& notification) override;

  struct Impl;

 private:
  explicit GtkBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a WebDriver started the program: "--automation" among its arguments and the address of
// the inspector server the driver connects to in WEBKIT_INSPECTOR_SERVER.
bool automation_requested(std::span<const std::string> args);


}  // namespace halvane::webshell
