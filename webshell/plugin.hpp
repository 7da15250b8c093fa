#pragma once
// A plugin: operations the page reaches as "plugin:<name>|<operation>", a page script, and hooks
// into the application's life.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webshell/acl.hpp"
#include "webshell/ipc.hpp"

namespace halvane::webshell {

class AppHandle;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Once, when the application is built (before the loop and the windows); `settings` is the
  // plugin's entry of the configuration, or null. An error stops the build.
  virtual Status initialize(const AppHandle& app, const Json& settings);
  // Script added to every app-origin page after the bridge; it may add members to the bridge object.
  virtual std::string page_script() const;
  // On the main thread, after a configured window was created.
  virtual void window_created(const AppHandle& app, const std::string& label);
  // One permitted call of an operation of this plugin, on the main thread; false when the
  // plugin has no such operation (the page then gets "Command … not found").
  virtual bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
                      const ResolvedScope& scope, InvokeResponder responder);
  // On the main thread, when the application exits or restarts.
  virtual void exiting(const AppHandle& app);
};

}  // namespace halvane::webshell
