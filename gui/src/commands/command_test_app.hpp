#pragma once
// For the commands' tests: the program's dispatcher on the headless backend, a scripted daemon
// on a loopback port, and the events the program emitted, in order.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "grpc/client/daemon_client.hpp"
#include "proto/codec.hpp"
#include "state/app_state.hpp"
#include "testing/support/fake_daemon.hpp"
#include "testing/support/sandbox.hpp"
#include "webshell/headless/headless.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui {

using webshell::Json;

// An encoded Response.
inline std::string response(std::string command, bool success, std::string payload = "{}", bool error = false,
                            std::string message = "") {
  return proto::encode(proto::Response{.command = std::move(command),
                                       .success = success,
                                       .payload = std::move(payload),
                                       .error = error,
                                       .message = std::move(message)});
}
inline std::string ok(std::string command, std::string payload = "{}") {
  return response(std::move(command), true, std::move(payload));
}
inline std::string failed(std::string command, std::string message) {
  return response(std::move(command), false, "", true, std::move(message));
}

class CommandTestApp : public ::testing::Test {
 protected:
  using Reply = webshell::HeadlessBackend::Reply;
  struct Event {
    std::string name;
    Json payload;
    bool operator==(const Event&) const = default;
  };

  void SetUp() override { start(); }
  void TearDown() override {
    handle->exit(0);
    loop.join();
  }

  // Builds the program's command layer; `prepare` may manage more state first.
  void start(std::function<void(webshell::Builder&)> prepare = {}) {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    shell = backend.get();
    webshell::Builder builder(std::move(backend), runtime);
    builder.plugin(webshell::store::make_plugin(store_options));
    builder.manage(std::make_shared<AppState>());
    if (prepare) prepare(builder);
    builder.invoke_handler(dispatch_command);
    auto app = builder.build(build_context(nullptr));
    ASSERT_TRUE(app.has_value());
    handle.emplace(app->handle());
    for (const char* name : {"vpn://connection-state", "vpn://reconnect-failed", "vpn://kill-switch-state", "vpn://backend-connected",
                             "frontend-ready", "SetConnectionInfo"}) {
      handle->listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(mutex);
        events_.push_back(Event{name, payload});
        changed.notify_all();
      });
    }
    loop = std::thread([app = std::move(*app)]() mutable { (void)app.run({}); });
    shell->wait_ready();
    state = &app_state(*handle);
  }

  // Puts a client of the scripted daemon and the token into the slot, as the link monitor does.
  void link(ChannelSettings settings = {}) {
    if (settings.endpoint.empty()) settings.endpoint = "127.0.0.1:" + std::to_string(daemon.port());
    auto client = runtime.block_on(connect_daemon(settings, runtime.blocking_pool()));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    runtime.block_on([this, client = *client]() -> asio::awaitable<void> {
      auto slot = co_await state->client_slot.lock();
      *slot = DaemonClientPair{token, client};
    }());
  }
  // The slot as the setup step leaves it: no client yet.
  void set_up_slot() {
    runtime.block_on([this]() -> asio::awaitable<void> {
      auto slot = co_await state->client_slot.lock();
      *slot = DaemonClientPair{};
    }());
  }

  Reply call(std::string cmd, Json payload = Json::object()) {
    return shell->invoke("main", "halvane-app://localhost", std::move(cmd), std::move(payload)).get();
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex);
    return events_;
  }
  // Waits (up to a safety limit) until `count` events were emitted; all of them.
  std::vector<Event> wait_events(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }
  // The texts of "vpn://connection-state" so far.
  std::vector<std::string> connection_states() {
    std::vector<std::string> out;
    for (const Event& event : events())
      if (event.name == "vpn://connection-state") out.push_back(event.payload.get<std::string>());
    return out;
  }

  template <class Request>
  Request request_of(std::size_t call_index) {
    auto calls = daemon.calls();
    EXPECT_LT(call_index, calls.size());
    if (call_index >= calls.size()) return Request{};
    auto decoded = proto::decode<Request>(calls[call_index].request);
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(Request{});
  }

  testing::Sandbox box;
  webshell::store::Options store_options;  // set before `start` to drive auto-saves with a test clock
  testing::FakeDaemon daemon;
  std::string token = "c0ffee";
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  AppState* state = nullptr;
  std::thread loop;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events_;
};

}  // namespace halvane::gui
