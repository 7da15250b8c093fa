/*
 * Shows desktop notifications for both the program and the page through one path. The page script
 * replaces the browser's Notification object with one that calls the "notify" operation; invoke()
 * reads the title and body from that call and passes them to show(), which the program can also
 * call directly. show() runs the backend call through the core's on_main, and its status becomes
 * the answer to the page.
 */
#include "webshell/plugins/notification.hpp"

#include "webshell/plugins/support.hpp"

namespace halvane::webshell::notification {

namespace {

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }

  // The constructor returns at once and ignores a failed call, so the page gets no error from it.
  // The property is fixed so that later scripts cannot replace it; plain assignment is the
  // fallback when defining it throws.
  std::string page_script() const override {
    return R"JS((function () {
  var shell = window.__WEBSHELL__;
  function HostNotification(title, options) {
    options = options || {};
    this.title = String(title);
    this.body = options.body === undefined ? "" : String(options.body);
    shell.invoke("plugin:notification|notify", { options: { title: this.title, body: this.body } })
      .catch(function () {});
  }
  HostNotification.permission = "granted";
  HostNotification.requestPermission = function (callback) {
    if (typeof callback === "function") callback("granted");
    return Promise.resolve("granted");
  };
  HostNotification.prototype.close = function () {};
  try {
    Object.defineProperty(window, "Notification", { value: HostNotification, configurable: false, writable: false });
  } catch (error) {
    window.Notification = HostNotification;
  }
})();
)JS";
  }

  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope&, InvokeResponder responder) override {
    if (operation == "is_permission_granted") {
      responder.resolve(Json(true));
    } else if (operation == "request_permission" || operation == "permission_state") {
      responder.resolve(Json("granted"));
    } else if (operation == "notify") {
      plugins::Args args(request, operation);
      const Json& options = args.at("options");
      Notification shown;
      // Options that are no object, or a title that is no string, leave the title empty and are
      // refused below; a body of another type counts as empty.
      if (options.is_object()) {
        if (auto title = options.find("title"); title != options.end() && title->is_string())
          shown.title = *title;
        if (auto body = options.find("body"); body != options.end() && body->is_string()) shown.body = *body;
      }
      if (shown.title.empty()) {
        responder.reject(std::string("invalid args `options` for command `notify`: a title is required"));
        return true;
      }
      // A page names no icon file: that would let it point the desktop at any file.
      auto status = show(app, shown);
      status ? responder.resolve(Json()) : responder.reject(status.error().to_string());
    } else {
      // False means the operation is unknown here, and the responder is left unused.
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<NotificationPlugin>(); }

Status show(const AppHandle& app, const Notification& notification) {
  auto core = app.core();
  // The lambda holds its own copies of the core pointer and the notification, so it does not
  // depend on the caller's references.
  return core->on_main<void>(
      [core, notification]() { return core->backend->show_notification(notification); });
}

}  // namespace halvane::webshell::notification
