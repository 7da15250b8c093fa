#pragma once
// For the push tests: the program's command layer on the headless backend with the settings store
// and notification plugins, AppState and a PushContext on the stand-in push service, and the push
// events the program emitted, in order.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "push/push_context.hpp"
#include "state/app_state.hpp"
#include "testing/support/push_server.hpp"
#include "testing/support/sandbox.hpp"
#include "webshell/headless/headless.hpp"
#include "webshell/plugins/notification.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui::push {

// Settings that reach the stand-in instead of Firebase, with short time limits.
inline PushSettings stand_in_settings(const testing::PushServer& server) {
  PushSettings settings;
  settings.checkin_url = server.url("/checkin");
  settings.gcm_register_url = server.url("/c2dm/register3");
  settings.installations_url = server.url("/v1/projects/");
  settings.registrations_url = server.url("/v1/projects/");
  settings.mcs_host = "127.0.0.1";
  settings.mcs_port = server.mcs_port();
  settings.mcs_trust_anchors = server.certificates().ca_pem();
  settings.connect_timeout = std::chrono::seconds(10);
  return settings;
}

class PushTestApp {
 public:
  struct Event {
    std::string name;
    webshell::Json payload;
    bool operator==(const Event&) const = default;
  };

  // `with_store` false: the settings store cannot be opened.
  explicit PushTestApp(PushSettings settings, async::Clock* clock = nullptr, bool with_store = true) {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    shell = backend.get();
    webshell::Builder builder(std::move(backend), runtime);
    if (with_store) builder.plugin(webshell::store::make_plugin());
    builder.plugin(webshell::notification::make_plugin());
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<PushContext>(std::move(settings), clock));
    builder.invoke_handler(dispatch_command);
    auto app = builder.build(build_context(nullptr));
    if (!app) throw std::runtime_error(app.error().to_string());
    handle.emplace(app->handle());
    for (const char* name : {"fcm://token", "fcm://status", "fcm://message"}) {
      handle->listen(name, [this, name](const webshell::Json& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{name, payload});
        changed_.notify_all();
      });
    }
    loop = std::thread([app = std::move(*app)]() mutable { (void)app.run({}); });
    shell->wait_ready();
    state = &app_state(*handle);
  }
  ~PushTestApp() {
    handle->exit(0);
    loop.join();
  }

  const webshell::AppHandle& app() const { return *handle; }
  webshell::HeadlessBackend::Reply call(std::string cmd) {
    return shell->invoke("main", "halvane-app://localhost", std::move(cmd), webshell::Json::object()).get();
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events(std::string_view name) {
    std::vector<Event> named;
    for (auto& event : events())
      if (event.name == name) named.push_back(event);
    return named;
  }
  // Waits (up to a safety limit) until `done` holds for the events so far; whether it did.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(events_); });
  }
  // Waits until `count` events of `name` arrived.
  bool wait_for(std::string_view name, std::size_t count) {
    return wait_until([&](const std::vector<Event>& all) {
      return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Event& e) { return e.name == name; })) >= count;
    });
  }

  testing::Sandbox box;
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  AppState* state = nullptr;
  std::thread loop;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Polls `condition` until it holds (up to a safety limit); whether it did.
inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace halvane::gui::push
