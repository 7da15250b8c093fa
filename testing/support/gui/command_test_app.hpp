#pragma once
// For the commands' tests: the program's dispatcher on the headless backend. `CommandTestApp`, a
// fixture, adds the settings store, a scripted daemon on a loopback port and the events the
// program emitted, in order; `CommandApp` runs the plugins a test names and leaves the test its
// own sandbox of Windows folders.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "grpc/client/daemon_client.hpp"
#include "proto/codec.hpp"
#include "testing/support/fake_daemon.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/gui/headless_app.hpp"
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

class CommandTestApp : public ::testing::Test, public HeadlessApp {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // Builds the program's command layer with the settings store.
  void start() {
    auto launched = launch([this](webshell::Builder& builder) { builder.plugin(webshell::store::make_plugin(store_options)); },
                           {"vpn://connection-state", "vpn://reconnect-failed", "vpn://kill-switch-state",
                            "vpn://backend-connected", "frontend-ready", "SetConnectionInfo"});
    ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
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

  // Waits (up to a safety limit) until `count` events were emitted; all of them.
  std::vector<Event> wait_events(std::size_t count) {
    wait_until([&](const std::vector<Event>& all) { return all.size() >= count; }, std::chrono::seconds(10));
    return events();
  }
  // The texts of "vpn://connection-state" so far.
  std::vector<std::string> connection_states() {
    std::vector<std::string> out;
    for (const Event& event : events("vpn://connection-state")) out.push_back(event.payload.get<std::string>());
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
};

class CommandApp : public HeadlessApp {
 public:
  explicit CommandApp(std::vector<std::unique_ptr<webshell::Plugin>> plugins,
                      webshell::Context context = build_context(nullptr))
      : HeadlessApp(async::RuntimeOptions{2, 4}) {
    auto launched = launch(
        [&](webshell::Builder& builder) {
          for (auto& plugin : plugins) builder.plugin(std::move(plugin));
        },
        {}, std::move(context));
    if (!launched) throw std::runtime_error(launched.error().to_string());
  }
};

}  // namespace halvane::gui
