#include "grpc/client/pong_monitor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "state/app_state.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::gui {
namespace {

using namespace std::chrono_literals;
using Message = CallResult<std::optional<std::string>>;

std::string pong(std::string command = "system-pong") {
  return proto::encode(proto::Response{.command = std::move(command), .success = true, .payload = "{}"});
}

// What one cycle of the monitor meets: a refused connection, a refused stream, or a stream with
// these messages (each a message or a failed read), then its end.
struct Cycle {
  bool connects = true;
  std::optional<CallStatus> refused;
  std::vector<Message> stream;
};

class ScriptedStream final : public ResponseStream {
 public:
  explicit ScriptedStream(std::vector<Message> script) : script_(script.begin(), script.end()) {}
  asio::awaitable<Message> next_message() override {
    if (script_.empty()) co_return std::nullopt;
    Message next = std::move(script_.front());
    script_.pop_front();
    co_return next;
  }

 private:
  std::deque<Message> script_;
};

class ScriptedClient final : public DaemonClient {
 public:
  ScriptedClient(Cycle cycle, std::vector<std::optional<std::string>>& sent)
      : cycle_(std::move(cycle)), sent_(sent) {}
  asio::awaitable<CallResult<std::unique_ptr<ResponseStream>>> open(proto::Method method,
                                                                    OutgoingRequest request) override {
    EXPECT_EQ(method, proto::Method::SystemPong);
    sent_.push_back(request.authorization);
    if (cycle_.refused) co_return std::unexpected(*cycle_.refused);
    co_return std::make_unique<ScriptedStream>(cycle_.stream);
  }

 private:
  Cycle cycle_;
  std::vector<std::optional<std::string>>& sent_;
};

// The monitor on virtual time, meeting one scripted cycle after another.
class PongMonitorTest : public ::testing::Test {
 protected:
  ~PongMonitorTest() override { task.abort(); }

  // Starts the monitor and runs its first cycle; `script` gives the cycle of each attempt (1, 2, ...).
  void start(std::function<Cycle(int)> script, bool set_up = true) {
    if (set_up) *state.client_slot.try_lock().value() = DaemonClientPair{"", nullptr};
    script_ = std::move(script);
    task = async::spawn(io.get_executor(),
                        pong_monitor_loop(PongMonitorLinks{
                            .state = state,
                            .clock = clock,
                            .token_path = box.root() / "auth_token",
                            .connect = [this] { return connect(); },
                            .emit_backend_connected = [this](bool up) { emitted += up ? '1' : '0'; },
                        }),
                        "pong_monitor");
    clock.settle();
  }

  asio::awaitable<Result<std::shared_ptr<DaemonClient>>> connect() {
    Cycle cycle = script_(++attempt);
    if (!cycle.connects) co_return fail("transport error", "could not connect");
    co_return std::make_shared<ScriptedClient>(std::move(cycle), sent);
  }

  void write_token(const std::string& content) { std::ofstream(box.root() / "auth_token") << content; }

  // The wait the monitor sleeps in now.
  std::chrono::milliseconds wait() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*clock.next_deadline() - clock.now());
  }
  // Ends the wait; the next cycle runs up to its own wait. Returns the wait that ended.
  std::chrono::milliseconds next_cycle() {
    auto waited = wait();
    clock.advance_to(*clock.next_deadline());
    return waited;
  }

  std::shared_ptr<DaemonClient> slot_client() { return (*state.client_slot.try_lock().value())->second; }

  testing::Sandbox box;
  asio::io_context io;
  async::TestClock clock{io};
  AppState state;
  std::string emitted;
  std::vector<std::optional<std::string>> sent;  // the authorization of each SystemPong call
  async::TaskHandle task;
  int attempt = 0;

 private:
  std::function<Cycle(int)> script_;
};

TEST_F(PongMonitorTest, AbsentDaemonReportsEachFailureAndBacksOffToThirtySeconds) {
  start([](int) { return Cycle{.connects = false}; });
  std::vector<long> waits;
  for (int i = 0; i < 10; ++i) waits.push_back(next_cycle().count());
  EXPECT_EQ(waits, (std::vector<long>{200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000}));
  EXPECT_EQ(emitted, std::string(11, '0'));
  while (attempt < 600) EXPECT_EQ(next_cycle(), 30000ms);
  EXPECT_EQ(slot_client(), nullptr);
  EXPECT_FALSE(state.backend_connected());
}

TEST_F(PongMonitorTest, PongsReportTheLinkAndItsLossWithoutRaisingTheWait) {
  write_token("0a1b\r\n");
  testing::LogCapture logs;
  start([](int n) {
    if (n <= 5) return Cycle{.connects = false};  // waits 200 ... 3200
    if (n == 6) return Cycle{.stream = {pong(), pong("system-pid"), pong()}};
    return Cycle{
        .stream = {pong(), std::unexpected(CallStatus{grpc::StatusCode::UNAVAILABLE, "gone", "", {}})}};
  });
  for (int i = 0; i < 5; ++i) next_cycle();
  // A pong resets the attempts and caps the wait at 1000 ms; an unrelated response changes
  // nothing; the end of the stream reports the loss and leaves the wait as it is.
  EXPECT_EQ(emitted,
            "00000"
            "110");
  EXPECT_EQ(wait(), 1000ms);
  EXPECT_FALSE(state.backend_connected());
  EXPECT_EQ(sent, (std::vector<std::optional<std::string>>{"0a1b"}));
  ASSERT_NE(slot_client(), nullptr);
  EXPECT_EQ((*state.client_slot.try_lock().value())->first, "0a1b");

  // A failed read ends the stream like its end does.
  next_cycle();
  EXPECT_EQ(emitted,
            "00000"
            "110"
            "10");
  EXPECT_EQ(wait(), 1000ms);
  EXPECT_TRUE(logs.contains(
      log::Level::Warn,
      "[pong] Pong stream error: status: Unavailable, message: \"gone\", details: \"\", metadata: {}"));
  EXPECT_TRUE(logs.contains(log::Level::Debug, "[pong] Pong response: command=system-pid, success=true"));
}

TEST_F(PongMonitorTest, RefusedStreamStillStoresTheClientAndDoublesTheWait) {
  // No token file: the call goes out without authorization and the daemon refuses it.
  start([](int) {
    return Cycle{.refused = CallStatus{grpc::StatusCode::UNAUTHENTICATED, "Missing auth token", "", {}}};
  });
  EXPECT_EQ(emitted, "0");
  EXPECT_EQ(wait(), 200ms);
  EXPECT_EQ(sent, (std::vector<std::optional<std::string>>{std::nullopt}));
  auto first = slot_client();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*state.client_slot.try_lock().value())->first, "");

  // The next cycle reads the token the daemon wrote meanwhile and replaces the client.
  write_token("feed");
  next_cycle();
  EXPECT_EQ(wait(), 400ms);
  EXPECT_EQ(sent.back(), "feed");
  EXPECT_NE(slot_client(), first);
}

TEST_F(PongMonitorTest, StreamsWithoutPongsRaiseTheWaitOnlyAfterOneHundredAndFiveHundredAttempts) {
  start([](int) { return Cycle{}; });
  EXPECT_EQ(emitted, "0");
  while (attempt <= 100) EXPECT_EQ(next_cycle(), 100ms) << attempt;
  EXPECT_EQ(wait(), 5000ms);  // attempt 101 raised it
  while (attempt <= 500) EXPECT_EQ(next_cycle(), 5000ms) << attempt;
  EXPECT_EQ(wait(), 30000ms);
  EXPECT_EQ(emitted, std::string(501, '0'));
}

TEST_F(PongMonitorTest, SlotThatTheSetupStepNeverFilledStaysEmpty) {
  start([](int) { return Cycle{.stream = {pong()}}; }, /*set_up=*/false);
  EXPECT_EQ(emitted, "10");
  EXPECT_FALSE(state.client_slot.try_lock().value()->has_value());
}

}  // namespace
}  // namespace halvane::gui
