// Nothing goes to a listener on the daemon's port that is not the daemon: the owner of the port
// must run the daemon's executable from the product folder.

#include "grpc/client/daemon_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>

#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/paths.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "state/app_state.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/fake_daemon.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::gui {
namespace {

using namespace std::chrono_literals;

TEST(DaemonIdentity, ExecutablesCompareAsWindowsNamesThem) {
  EXPECT_TRUE(same_executable("/opt/Halvane/halvanevpn-daemon.exe", "/opt/Halvane/HalvaneVPN-Daemon"));
  EXPECT_TRUE(same_executable("/opt/Halvane/./halvanevpn-daemon", "/opt/Halvane/halvanevpn-daemon.exe"));
  EXPECT_FALSE(same_executable("/tmp/halvanevpn-daemon.exe", "/opt/Halvane/halvanevpn-daemon.exe"));
  EXPECT_FALSE(same_executable("/opt/Halvane/halvanevpn-daemon.exe.bak", "/opt/Halvane/halvanevpn-daemon.exe"));
}

class ForeignListener : public ::testing::Test {
 protected:
  ChannelSettings settings(std::function<Status()> verify) {
    return ChannelSettings{.endpoint = "127.0.0.1:" + std::to_string(foreign.port()),
                           .verify_listener = std::move(verify)};
  }
  Status as_daemon() { return check_daemon_listener(foreign.port(), testing::bin_dir() / "halvanevpn-daemon.exe"); }

  testing::Sandbox box;
  testing::FakeDaemon foreign;  // this test process, listening on a loopback port
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
};

TEST_F(ForeignListener, IsToldApartFromTheDaemonByItsImage) {
  EXPECT_TRUE(check_daemon_listener(foreign.port(), paths::current_executable()).has_value());
  Status refused = as_daemon();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "the listener on 127.0.0.1:" + std::to_string(foreign.port()) + " is not the daemon: process " +
                std::to_string(getpid()) + " runs \"" + paths::current_executable().string() + "\"");
  const std::uint16_t closed = testing::free_local_port();
  EXPECT_EQ(check_daemon_listener(closed, paths::current_executable()).error().to_string(),
            "no process listens on 127.0.0.1:" + std::to_string(closed));
}

TEST_F(ForeignListener, LinkCountsAsDownAndNothingIsSent) {
  testing::LogCapture logs;
  AppState state;
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto slot = co_await state.client_slot.lock();
    *slot = DaemonClientPair{};
  }());
  std::mutex mutex;
  std::condition_variable changed;
  std::string emitted;
  auto monitor = async::spawn(runtime.executor(),
                              pong_monitor_loop(PongMonitorLinks{
                                  .state = state,
                                  .clock = async::system_clock(),
                                  .token_path = box.root() / "auth_token",
                                  .connect = [&] { return connect_daemon(settings([&] { return as_daemon(); }),
                                                                         runtime.blocking_pool()); },
                                  .emit_backend_connected =
                                      [&](bool up) {
                                        std::lock_guard lock(mutex);
                                        emitted += up ? '1' : '0';
                                        changed.notify_all();
                                      },
                              }),
                              "pong_monitor");
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return !emitted.empty(); });
  }
  monitor.abort();
  EXPECT_EQ(emitted.substr(0, 1), "0");
  EXPECT_TRUE(foreign.calls().empty());
  EXPECT_FALSE(logs.messages(log::Level::Warn).empty());

  // A client made while the daemon listened: once the daemon has gone and another process listens
  // on its port, the next call sends nothing.
  auto daemon = std::make_unique<testing::FakeDaemon>();
  const std::uint16_t port = daemon->port();
  std::atomic<bool> daemon_listens = true;
  ChannelSettings link{.endpoint = "127.0.0.1:" + std::to_string(port), .verify_listener = [&]() -> Status {
    if (daemon_listens) return {};
    return check_daemon_listener(port, testing::bin_dir() / "halvanevpn-daemon.exe");
  }};
  auto client = runtime.block_on(connect_daemon(link, runtime.blocking_pool()));
  ASSERT_TRUE(client.has_value());
  daemon.reset();
  daemon_listens = false;
  testing::FakeDaemon taker(port);
  auto call = runtime.block_on((*client)->open(proto::Method::SystemPid, authorized_request(proto::EmptyRequest{}, "t")));
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().code, grpc::StatusCode::UNAVAILABLE);
  EXPECT_NE(call.error().message.find("is not the daemon"), std::string::npos) << call.error().message;
  EXPECT_TRUE(taker.calls().empty());
}

}  // namespace
}  // namespace halvane::gui
