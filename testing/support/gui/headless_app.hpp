#pragma once
// For the GUI's tests: the program's command layer (the dispatcher and AppState) on the headless
// backend, with the plugins and state a test adds, its loop on a thread of its own, and the named
// events the program emitted, in order. Calls arrive as the page of window "main" makes them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "state/app_state.hpp"
#include "webshell/headless/headless.hpp"

namespace halvane::gui {

class HeadlessApp {
 public:
  using Reply = webshell::HeadlessBackend::Reply;
  struct Event {
    std::string name;
    webshell::Json payload;
    bool operator==(const Event&) const = default;
  };
  // Adds plugins, managed state and scheme handlers to the program being built.
  using Prepare = std::function<void(webshell::Builder&)>;

  explicit HeadlessApp(async::RuntimeOptions options = async::RuntimeOptions{2, 2}) : runtime(options) {}
  ~HeadlessApp() { stop(); }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // Builds the program with `context` (the plugins and state of `prepare` first), records the
  // events named in `recorded` and starts its loop. Events recorded before stay.
  Result<void> launch(const Prepare& prepare, const std::vector<std::string>& recorded,
                      webshell::Context context = build_context(nullptr)) {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    shell = backend.get();
    webshell::Builder builder(std::move(backend), runtime);
    if (prepare) prepare(builder);
    builder.manage(std::make_shared<AppState>());
    builder.invoke_handler(dispatch_command);
    auto app = builder.build(std::move(context));
    if (!app) return fail("building the program", app.error());
    handle.emplace(app->handle());
    for (const std::string& name : recorded) {
      handle->listen(name, [this, name](const webshell::Json& payload) {
        std::lock_guard lock(mutex_);
        if (!keep_records_) return;
        events_.push_back(Event{name, payload});
        changed_.notify_all();
      });
    }
    loop = std::thread([app = std::move(*app)]() mutable { (void)app.run({}); });
    shell->wait_ready();
    state = &app_state(*handle);
    return {};
  }
  // Ends the program and its loop, if one runs; `launch` may start a fresh one afterwards.
  void stop() {
    if (!handle) return;
    handle->exit(0);
    loop.join();
    handle.reset();
    state = nullptr;
  }

  const webshell::AppHandle& app() const { return *handle; }
  std::future<Reply> invoke(std::string cmd, webshell::Json payload = webshell::Json::object()) {
    return shell->invoke("main", "halvane-app://localhost", std::move(cmd), std::move(payload));
  }
  Reply call(std::string cmd, webshell::Json payload = webshell::Json::object()) {
    return invoke(std::move(cmd), std::move(payload)).get();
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
  // Whether the events and the backend's records keep what they are handed (at first they do); a
  // long run such as a bench keeps nothing, so that the memory it reads is the program's own.
  void keep_records(bool keep) {
    {
      std::lock_guard lock(mutex_);
      keep_records_ = keep;
    }
    shell->keep_records(keep);
  }
  // Waits (up to the safety limit `limit`) until `done` holds for the events so far; whether it did.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

  async::Runtime runtime;
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  AppState* state = nullptr;
  std::thread loop;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool keep_records_ = true;
};

}  // namespace halvane::gui
