// The GUI program's daemon link against the real daemon: the monitor connects, hands the client
// and token to the commands and reports each pong; calls carry the token as their only
// authorization; a restarted daemon with a new token is found again.

#include <gtest/gtest.h>
#include <signal.h>

#include "base/async/runtime.hpp"
#include "grpc/client/daemon_client.hpp"
#include "state/app_state.hpp"
#include "tests/daemon_run.hpp"
#include "tests/link_monitor.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using gui::AppState;

class GuiDaemonLinkTest : public ::testing::Test {
 protected:
  GuiDaemonLinkTest() {
    box.set_env("NO_COLOR", "1");
    box.set_env("HALVANE_LOG", "info");
    box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
    box.set_env("HALVANE_PONG_INTERVAL_MS", "200");
    runtime.block_on(set_up_slot());
  }
  ~GuiDaemonLinkTest() override {
    monitor.abort();
    runtime.shutdown();
  }

  asio::awaitable<void> set_up_slot() { *co_await state.client_slot.lock() = gui::DaemonClientPair{}; }

  void start_monitor() { monitor = testing::start_link_monitor(runtime, state, gui::daemon_token_path(), reports); }

  std::string token_file() const {
    return fs::read_file_no_follow(box.program_data() / "Halvane" / "run" / "auth_token").value_or("");
  }

  // The first answer of SystemPid with the given token text, or the failure's text; a refusal
  // comes before the stream opens, which is what makes the monitor back off.
  std::string system_pid_with(std::string token) {
    return runtime.block_on([](AppState& state, std::string token) -> asio::awaitable<std::string> {
      auto copy = co_await gui::get_client(state);
      if (!copy) co_return copy.error().to_string();
      auto stream = co_await copy->client->open(proto::Method::SystemPid,
                                                gui::authorized_request(proto::EmptyRequest{}, token));
      if (!stream) co_return "not opened: " + gui::status_to_text(stream.error());
      auto response = co_await (*stream)->next();
      if (!response) co_return gui::status_to_text(response.error());
      co_return *response ? (*response)->command : "end";
    }(state, std::move(token)));
  }

  testing::Sandbox box;
  std::uint16_t port = testing::free_local_port();
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  AppState state;
  testing::MonitorReports reports;
  async::TaskHandle monitor;
};

TEST_F(GuiDaemonLinkTest, MonitorConnectsAndCallsCarryTheTokenAsTheirOnlyAuthorization) {
  EXPECT_EQ(system_pid_with("x"), "gRPC client not initialized");
  testing::DaemonRun daemon(box, port);
  start_monitor();
  // A pong at once, and another after the daemon's pong interval: "1" each time.
  EXPECT_TRUE(reports.wait_for_tail("11").ends_with("11"));

  const std::string token = token_file();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(system_pid_with(token), "system-pid");
  EXPECT_EQ(
      system_pid_with(""),
      "not opened: status: Unauthenticated, message: \"Missing auth token\", details: \"\", metadata: {}");
  // A token with a line feed in it is not sent at all: the daemon sees no token.
  EXPECT_EQ(
      system_pid_with(token.substr(0, 32) + "\n" + token.substr(32)),
      "not opened: status: Unauthenticated, message: \"Missing auth token\", details: \"\", metadata: {}");
  EXPECT_EQ(
      system_pid_with(std::string(64, 'a')),
      "not opened: status: Unauthenticated, message: \"Invalid auth token\", details: \"\", metadata: {}");
  EXPECT_TRUE(state.backend_connected());
}

TEST_F(GuiDaemonLinkTest, RestartedDaemonIsFoundAgainWithItsNewToken) {
  auto daemon = std::make_unique<testing::DaemonRun>(box, port);
  start_monitor();
  ASSERT_TRUE(reports.wait_for_tail("1").ends_with("1"));
  const std::string first_token = token_file();

  daemon->process().signal(SIGTERM);
  daemon->process().wait();
  EXPECT_TRUE(reports.wait_for_tail("0").ends_with("0"));
  EXPECT_FALSE(state.backend_connected());

  daemon = std::make_unique<testing::DaemonRun>(box, port);
  const std::string second_token = token_file();
  ASSERT_NE(first_token, second_token);
  EXPECT_TRUE(reports.wait_for_tail("01").ends_with("01"));
  EXPECT_EQ(system_pid_with(second_token), "system-pid");
  auto copy = runtime.block_on(gui::get_client(state));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->token, second_token);
}

}  // namespace
}  // namespace halvane
