// OpenVPN reconnects as the control service wires them, over the stand-in
// OpenVPN and virtual time: an attempt counts only when its OpenVPN completes
// its initialization, so a password that is always refused runs the back-off
// to its end and is reported once.

#include "ipc/reconnect_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/async/race.hpp"
#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "ipc/caller_files.hpp"
#include "ipc/openvpn_handlers.hpp"
#include "testing/support/daemon/firewall_test_support.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using Kind = ReconnectState::Kind;

// The described form of the response sent for each launch, so counting it in a recorded stream
// counts the OpenVPN processes started.
const std::string kStarted = R"(openvpn-stdout {"line":"OpenVPN process started"})";
// What OpenVPN prints when the server refuses the password, then it ends.
const std::vector<std::string> kRefusedPassword = {
    "stdout AUTH: Received control message: AUTH_FAILED",
    "stdout SIGTERM[soft,auth-failure] received, process exiting", "exit 1"};

// "command payload" for a success, "command !message" for an error.
std::string describe(const proto::Response& response) {
  // A refused password becomes "openvpn-error !Authentication failed", and a successful stop
  // becomes "openvpn-stop {}".
  return response.command + (response.error ? " !" + response.message : " " + response.payload);
}

// Collects a call's responses in the background while the test drives the context. The vector is
// shared because the reader can still be suspended when the test body returns. It ends when the
// stream yields nothing more.
asio::awaitable<void> read_stream(asio::awaitable<ResponseStream> call,
                                  std::shared_ptr<std::vector<std::string>> seen) {
  ResponseStream stream = co_await std::move(call);
  for (;;) {
    auto item = co_await stream.recv();
    if (!item) co_return;
    seen->push_back(describe(*item));
  }
}

// Runs the real service on one io_context with a manual clock. Tests start coroutines, drive_until
// runs handlers and moves virtual time, and the recorder keeps every state it observes together
// with its virtual time for run_states to turn into text.
class OpenVpnReconnectTest : public ::testing::Test {
 protected:
  OpenVpnReconnectTest() {
    fsys::create_directories(resources_);
    fsys::copy_file(testing::bin_dir() / "halvane.openvpn.exe", resources_ / "halvane.openvpn.exe");
    fsys::create_directories(resource_path_);
    fsys::create_directories(work_);
    // The same user name and password that config() puts in its credentials field, so both ways of
    // starting use equal input.
    std::ofstream(auth_) << "user\npass";
  }

  // The resolver refuses every name, so a test server has to be given as a numeric address, and
  // the probe reports every endpoint as reachable. The clock and the pool are handed over as
  // pointers to fixture members.
  void SetUp() override {
    auto service = create_vpn_service(
        0, branding_,
        ServiceEnvironment{
            .executor = context_.get_executor(),
            .blocking_pool = &pool_,
            .clock = &clock_,
            .kill_switch_platform = {.netsh = testing_support::in_process_netsh(),
                                     .resolver = [](const std::string&,
                                                    std::uint16_t) -> Result<std::vector<asio::ip::address>> {
                                       return fail("no DNS here");
                                     }},
            .probe = [](asio::ip::tcp::endpoint) -> asio::awaitable<bool> { co_return true; }});
    ASSERT_TRUE(service);
    service_.emplace(std::move(*service));
    // Subscribed before any test acts, so the first back-off state is recorded too.
    async::spawn(context_.get_executor(), record(service_->openvpn_reconnect->subscribe_state()), "recorder");
  }

  // The order matters: a running child is stopped while the service still exists, then the service
  // is released, then the work guard. The last call lets the remaining coroutines, such as the
  // recorder, run on and end.
  void TearDown() override {
    if (openvpn_is_running(*service_->openvpn)) finish(stop_openvpn(service_->openvpn));
    service_.reset();
    keep_running_.reset();
    async::run_until_idle(context_);
  }

  // A configuration whose server is 10.0.0.1, playing `script`.
  OpenVpnStartConfig config(const std::vector<std::string>& script) const {
    // The script travels inside the configuration as lines starting with #, which OpenVPN's syntax
    // treats as comments; "exit 3" becomes "#winsim exit 3". The text goes both to disk and into
    // the result, so a test can name the file in a request or write the result to the slot
    // directly.
    std::string text = "client\nremote 10.0.0.1 1194\n";
    for (const auto& line : script) text += "#winsim " + line + "\n";
    std::ofstream(config_path_) << text;
    return {.resource_path = resource_path_,
            .config_path = config_path_,
            .auth_user_pass = auth_,
            .status_path = status_path_,
            .config_text = text,
            .credentials = "user\npass"};
  }

  // The handlers get the same engines, slots and clock as the service, so a start made through a
  // request and a reconnect made by the manager act on shared state.
  ServiceContext context() {
    return {.openvpn = service_->openvpn,
            .wireguard = service_->wireguard,
            .kill_switch = service_->kill_switch,
            .openvpn_reconnect = service_->openvpn_reconnect,
            .wireguard_reconnect = service_->wireguard_reconnect,
            .openvpn_config = service_->openvpn_config,
            .wireguard_config = service_->wireguard_config,
            .openvpn_cli_reconnect = service_->openvpn_cli_reconnect,
            .wireguard_cli_reconnect = service_->wireguard_cli_reconnect,
            .branding = service_->branding,
            .clock = &clock_,
            .pong_interval = 60s,
            .blocking_pool = &pool_,
            // The test is its own caller: its files are read with its own rights.
            .read_caller_files = [](const CallPeer&, const std::vector<NamedFile>& files) {
              return read_named_files(files);
            }};
  }

  // Whether virtual time may move on to `next`: a back-off wait ends once no
  // OpenVPN is left whose lines are still to come (as after two real seconds),
  // the engine's own pauses at once; the wait for a child's exit is real.
  bool may_advance_to(async::Clock::TimePoint next) const {
    if (service_->openvpn_reconnect->reconnect_state().kind == Kind::WaitingToReconnect)
      return !openvpn_is_running(*service_->openvpn);
    // Outside a back-off, only a deadline nearer than kExitWait may pass. One that far away or
    // further is held back, so virtual time cannot cut short a child that is still running in real
    // time.
    return next - clock_.now() < kExitWait;
  }

  // Runs the context until `done` holds. Virtual time moves on for the
  // engine's short pauses and for the back-off waits; the wait for a child's
  // lines or exit is real. False when that takes more than 20 s of real time.
  bool drive_until(const std::function<bool()>& done) {
    // Measured on the real clock, because virtual time can jump by many seconds within one pass.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // A stopped io_context returns from poll at once without running anything, so it is
      // restarted before each use.
      context_.restart();
      // Time stands still while handlers are ready: the condition is checked again first, and
      // timers move only once the context has nothing left to run.
      if (context_.poll() > 0) continue;
      // Jumps exactly to the nearest deadline, never past it, so timers fire in order and the
      // recorded times equal the requested delays.
      if (const auto next = clock_.next_deadline(); next && may_advance_to(*next)) {
        clock_.advance_to(*next);
        continue;
      }
      context_.restart();
      // Nothing is ready and time may not move, so this blocks briefly for real events, such as a
      // child's output or its exit.
      context_.run_one_for(20ms);
    }
    return true;
  }

  // Runs `operation` to its end; its result.
  template <class T>
  T finish(asio::awaitable<T> operation) {
    std::optional<async::Completed<T>> result;
    // The coroutine lambda captures nothing: the closure is gone after this statement, while
    // parameters live on in the coroutine's frame. The operation is moved into it, and the result
    // is written through the reference.
    async::spawn(
        context_.get_executor(),
        [](asio::awaitable<T> operation, std::optional<async::Completed<T>>& out) -> asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            out.emplace();
          } else {
            out.emplace(co_await std::move(operation));
          }
        }(std::move(operation), result),
        "operation");
    // After a time-out the test is marked as failed and a default value is returned, for instance
    // false for bool.
    EXPECT_TRUE(drive_until([&] { return result.has_value(); })) << "the operation did not finish";
    if constexpr (!std::is_void_v<T>) return result ? std::move(*result) : T{};
  }

  // Pairs each state with the virtual time at which it is seen, and ends once the watch reports no
  // further change.
  asio::awaitable<void> record(async::Watch<ReconnectState>::Receiver states) {
    for (;;) {
      const auto changed = co_await states.changed();
      if (!changed) co_return;
      states_.push_back({clock_.now(), states.borrow_and_update()});
    }
  }

  // The run's states; an attempt shows how long after its waiting state it came.
  std::vector<std::string> run_states() const {
    // Other kinds of state are left out. Waiting recorded at 10 s and Reconnecting at 14 s gives
    // "after 4s"; the cast drops fractions of a second.
    std::vector<std::string> out;
    async::Clock::TimePoint waiting_since;
    for (const auto& [at, state] : states_) {
      if (state.kind == Kind::WaitingToReconnect) {
        waiting_since = at;
        out.push_back(state_text(state));
      } else if (state.kind == Kind::Reconnecting) {
        out.push_back(
            fmt::format("{} after {}s", state_text(state),
                        std::chrono::duration_cast<std::chrono::seconds>(at - waiting_since).count()));
      } else if (state.kind == Kind::Failed) {
        out.push_back(state_text(state));
      }
    }
    return out;
  }

  // Declaration order counts from here on: the clock is built from the context, the paths from the
  // sandbox, and the service comes after the context, clock and pool it uses, so it is destroyed
  // before them.
  testing::Sandbox box_;
  testing::LogCapture logs_;
  asio::io_context context_;
  // Without outstanding work, run_one_for would return at once instead of waiting for events from
  // outside.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ = asio::make_work_guard(context_);
  async::TestClock clock_{context_};
  asio::thread_pool pool_{2};
  std::shared_ptr<const Branding> branding_ = std::make_shared<const Branding>(load_branding());
  std::optional<VpnService> service_;
  std::vector<std::pair<async::Clock::TimePoint, ReconnectState>> states_;
  const fsys::path resources_ = box_.root() / "ProgramFiles" / "Halvane" / "resources";
  const fsys::path resource_path_ = box_.program_data() / "Halvane" / "res";
  const fsys::path work_ = box_.root() / "work";
  const fsys::path config_path_ = work_ / "config.ovpn";
  const fsys::path auth_ = work_ / "auth.txt";
  const fsys::path status_path_ = "openvpn-status.txt";
};

TEST_F(OpenVpnReconnectTest, AnAttemptSucceedsOnlyWhenItsOpenVpnCompletesItsInitialization) {
  // An empty warning means that no log line is checked for that row.
  struct Case {
    std::vector<std::string> script;
    bool up;
    std::string warning;
  };
  // The rows reach different ends of openvpn_came_up: Connected gives true, Exiting logs "process
  // exiting", and Error logs its own message. An exit with code 0 counts as Exiting, one with code
  // 3 as an error.
  const Case cases[] = {
      {{"stdout Initialization Sequence Completed"}, true, ""},
      {kRefusedPassword, false, "OpenVPN reconnect attempt failed: Authentication failed"},
      {{"stdout SIGTERM[soft,ping-restart] received, process exiting"},
       false,
       "OpenVPN reconnect attempt failed: process exiting"},
      {{"exit 0"}, false, "OpenVPN reconnect attempt failed: process exiting"},
      {{"exit 3"}, false, "OpenVPN reconnect attempt failed: OpenVPN exited with code 3"},
      {{"stdout Initialization Sequence Completed With Errors"},
       false,
       "OpenVPN reconnect attempt failed: Initialization completed with errors"},
  };
  // Called directly rather than through the reconnect manager, so each row is a single attempt
  // without back-off.
  const ReconnectCallback reconnect = openvpn_reconnect_callback(
      service_->openvpn, service_->kill_switch, service_->openvpn_config, service_->openvpn_reconnect);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.front());
    // The attempt takes its configuration from this slot alone, so writing it selects the row's
    // script.
    finish(service_->openvpn_config->write(config(c.script)));
    EXPECT_EQ(finish(reconnect()), c.up);
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs_.contains(log::Level::Warn, c.warning)) << c.warning;
    }
    // Later rows expect a launch, so this direct stop must leave the gate willing to give a
    // restore ticket, unlike the openvpn_stop request in the last test.
    if (openvpn_is_running(*service_->openvpn)) finish(stop_openvpn(service_->openvpn));
  }
}

TEST_F(OpenVpnReconnectTest, ARefusedPasswordRunsTheBackOffToItsLimitAndIsReportedOnce) {
  auto seen = std::make_shared<std::vector<std::string>>();
  const ServiceContext service = context();
  proto::OpenVpnStartRequest request{.resource_path = resource_path_.string(),
                                     .config_path = config_path_.string(),
                                     .auth_user_pass = auth_.string(),
                                     .status_path = status_path_.string()};
  // Called for the file it writes; the result is dropped because the request names the
  // configuration by path.
  config(kRefusedPassword);
  async::spawn(context_.get_executor(), read_stream(openvpn_start(service, CallPeer{"ipv4:127.0.0.1:50000"}, request), seen), "reader");

  const std::string failed =
      R"(vpn-reconnect-failed {"action":"request-new-server-config","attempt":5,"max_attempts":5,)"
      R"("protocol":"openvpn","reason":"reconnect-failed"})";
  // The back-off adds up to 2 + 4 + 8 + 16 + 32 = 62 s of virtual time, which drive_until skips
  // through, so its limit of 20 real seconds is enough.
  ASSERT_TRUE(drive_until([&] { return std::ranges::count(*seen, failed) == 1; }))
      << ::testing::PrintToString(*seen);
  // Whatever the last OpenVPN still reports starts nothing more.
  drive_until([&] { return !openvpn_is_running(*service_->openvpn); });
  context_.restart();
  // Runs on in real time, so that an unwanted further launch or a second failure report would show
  // in the counts below.
  context_.run_for(200ms);

  // The delay doubles with each attempt, from 2 s up to 32 s for the fifth, and each attempt has
  // to begin exactly when its delay has passed.
  EXPECT_EQ(run_states(),
            (std::vector<std::string>{
                "WaitingToReconnect { attempt: 1, delay_secs: 2 }", "Reconnecting { attempt: 1 } after 2s",
                "WaitingToReconnect { attempt: 2, delay_secs: 4 }", "Reconnecting { attempt: 2 } after 4s",
                "WaitingToReconnect { attempt: 3, delay_secs: 8 }", "Reconnecting { attempt: 3 } after 8s",
                "WaitingToReconnect { attempt: 4, delay_secs: 16 }", "Reconnecting { attempt: 4 } after 16s",
                "WaitingToReconnect { attempt: 5, delay_secs: 32 }", "Reconnecting { attempt: 5 } after 32s",
                "Failed"}));
  EXPECT_EQ(service_->openvpn_reconnect->reconnect_state().kind, Kind::Failed);
  EXPECT_EQ(std::ranges::count(*seen, kStarted), 6) << "the user's start and five attempts";
  // Each of the six launches is refused and reports that once, while the final failure comes only
  // once for the whole run.
  EXPECT_EQ(std::ranges::count(*seen, "openvpn-error !Authentication failed"), 6)
      << ::testing::PrintToString(*seen);
  EXPECT_EQ(std::ranges::count(*seen, failed), 1);
  EXPECT_EQ(seen->front(), "openvpn-status {}");
  EXPECT_TRUE(logs_.contains(log::Level::Error, "Max reconnection attempts (5) exceeded"));
}

TEST_F(OpenVpnReconnectTest, ATunnelTheUserStoppedIsNeverBroughtBack) {
  auto seen = std::make_shared<std::vector<std::string>>();
  const ServiceContext service = context();
  const proto::OpenVpnStartRequest request{.resource_path = resource_path_.string(),
                                           .config_path = config_path_.string(),
                                           .auth_user_pass = auth_.string(),
                                           .status_path = status_path_.string()};
  // The script has no exit line, so the tunnel is up when the stop arrives.
  config({"stdout Initialization Sequence Completed"});
  async::spawn(context_.get_executor(),
               read_stream(openvpn_start(service, CallPeer{"ipv4:127.0.0.1:50000"}, request), seen), "reader");
  // The stream is expected to carry this response twice for one start, so the stop is sent only
  // after the second.
  ASSERT_TRUE(drive_until([&] { return std::ranges::count(*seen, "openvpn-connected {}") == 2; }));

  auto stopped = std::make_shared<std::vector<std::string>>();
  // Goes through the request handler, as a user's stop does, and this is what withdraws the
  // restore ticket.
  async::spawn(context_.get_executor(), read_stream(openvpn_stop(service), stopped), "stop");
  ASSERT_TRUE(drive_until([&] { return !stopped->empty(); }));
  ASSERT_EQ(*stopped, std::vector<std::string>{"openvpn-stop {}"});

  // Imitates an attempt that comes after the stop, without waiting for the manager to ask for one.
  const ReconnectCallback reconnect = openvpn_reconnect_callback(
      service_->openvpn, service_->kill_switch, service_->openvpn_config, service_->openvpn_reconnect);
  EXPECT_FALSE(finish(reconnect()));
  EXPECT_FALSE(openvpn_is_running(*service_->openvpn));
  EXPECT_EQ(std::ranges::count(*seen, kStarted), 1) << "nothing was launched again";
  // Checks the reason as well: reconnect_openvpn also returns false for an empty slot or a failed
  // start, so the result alone would not show that the gate refused the ticket.
  EXPECT_TRUE(logs_.contains(log::Level::Info, "OpenVPN reconnect skipped: the tunnel was stopped"));
}

}  // namespace
}  // namespace halvane::daemon
