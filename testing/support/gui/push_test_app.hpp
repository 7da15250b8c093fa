#pragma once
// For the push tests: the program's command layer on the headless backend with the settings store
// and notification plugins, AppState and a PushContext on the stand-in push service, and the push
// events the program emitted, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "push/push_context.hpp"
#include "testing/support/push_server.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/gui/headless_app.hpp"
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

class PushTestApp : public HeadlessApp {
 public:
  // `with_store` false: the settings store cannot be opened.
  explicit PushTestApp(PushSettings settings, async::Clock* clock = nullptr, bool with_store = true) {
    auto launched = launch(
        [&](webshell::Builder& builder) {
          if (with_store) builder.plugin(webshell::store::make_plugin());
          builder.plugin(webshell::notification::make_plugin());
          builder.manage(std::make_shared<PushContext>(std::move(settings), clock));
        },
        {"fcm://token", "fcm://status", "fcm://message"});
    if (!launched) throw std::runtime_error(launched.error().to_string());
  }
  ~PushTestApp() { stop(); }

  // Waits (up to a safety limit) until `done` holds for the events so far; whether it did.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done) {
    return HeadlessApp::wait_until(done, std::chrono::seconds(20));
  }
  // Waits until `count` events of `name` arrived.
  bool wait_for(std::string_view name, std::size_t count) {
    return wait_until([&](const std::vector<Event>& all) {
      return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Event& e) { return e.name == name; })) >= count;
    });
  }

  testing::Sandbox box;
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
