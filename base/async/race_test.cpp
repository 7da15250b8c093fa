/*
 * Checks which operation wins a first_of race, what happens to the losers, and how exceptions and
 * aborts pass through. Time comes from a TestClock that the tests advance by hand, so sleeps of
 * several seconds end in a fixed order. The operations and the racing task write to one log, whose
 * order shows that first_of returns only after the losers have ended.
 */
#include "base/async/race.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/channel.hpp"
#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"

namespace halvane::async {
namespace {

// Sleeps, then answers; notes in `log` whether it answered or was cancelled, before it ends.
asio::awaitable<std::string> answer_after(TestClock& clock, int seconds, std::vector<std::string>& log) {
  const std::string name = std::to_string(seconds) + "s";
  try {
    co_await clock.sleep_for(std::chrono::seconds(seconds));
  } catch (const std::system_error&) {
    log.push_back(name + " cancelled");
    // Rethrown so that the operation ends as cancelled instead of answering.
    throw;
  }
  log.push_back(name + " done");
  co_return name;
}

asio::awaitable<void> fail_after(TestClock& clock, int seconds) {
  co_await clock.sleep_for(std::chrono::seconds(seconds));
  throw std::runtime_error("probe failed");
}

class FirstOfTest : public ::testing::Test {
 protected:
  // Runs the race as a task and returns a description of its outcome.
  template <class Race>
  std::string run(Race race) {
    std::string outcome;
    // The race is a parameter so that it lives in this coroutine's frame: the coroutine it returns
    // reads the lambda's captures after the call, so the lambda must stay alive until then.
    spawn(
        context_.get_executor(),
        [](Race race, std::string& outcome, std::vector<std::string>& log) -> asio::awaitable<void> {
          try {
            outcome = co_await race();
          } catch (const std::exception& e) {
            outcome = std::string("threw: ") + e.what();
          }
          log.push_back("race over");
        }(std::move(race), outcome, log_),
        "race");
    // Ten seconds exceed every sleep raced through run() (5 s at most), so the task is done with
    // its references to outcome before the function returns.
    clock_.advance(std::chrono::seconds(10));
    return outcome;
  }

  asio::io_context context_;
  TestClock clock_{context_};
  std::vector<std::string> log_;
};

TEST_F(FirstOfTest, FirstToEndWinsAndTheOthersAreCancelledBeforeItReturns) {
  std::string outcome = run([this]() -> asio::awaitable<std::string> {
    auto result = co_await first_of(answer_after(clock_, 3, log_), answer_after(clock_, 1, log_),
                                    answer_after(clock_, 2, log_));
    // std::get<1> throws if another operation won, which run() would report as a "threw:" outcome.
    co_return std::to_string(result.index()) + ":" + std::get<1>(result);
  });
  EXPECT_EQ(outcome, "1:1s");
  // The losers are logged in argument order, 3s before 2s, and both before "race over".
  EXPECT_EQ(log_, (std::vector<std::string>{"1s done", "3s cancelled", "2s cancelled", "race over"}));
  EXPECT_EQ(clock_.pending_sleepers(), 0u);
}

TEST_F(FirstOfTest, VoidOperationsWinAsMonostate) {
  std::string outcome = run([this]() -> asio::awaitable<std::string> {
    auto result = co_await first_of(clock_.sleep_for(std::chrono::seconds(2)), answer_after(clock_, 5, log_));
    co_return result.index() == 0 ? "slept" : "answered";
  });
  EXPECT_EQ(outcome, "slept");
  EXPECT_EQ(log_, (std::vector<std::string>{"5s cancelled", "race over"}));
}

TEST_F(FirstOfTest, ExceptionOfTheFirstToEndIsRethrown) {
  std::string outcome = run([this]() -> asio::awaitable<std::string> {
    co_await first_of(fail_after(clock_, 1), answer_after(clock_, 2, log_));
    co_return "no exception";
  });
  EXPECT_EQ(outcome, "threw: probe failed");
  // fail_after logs nothing itself, so only the loser's entry comes before the end of the race.
  EXPECT_EQ(log_, (std::vector<std::string>{"2s cancelled", "race over"}));
}

TEST_F(FirstOfTest, AbortingTheRaceCancelsEveryOperation) {
  TaskHandle task = spawn(
      context_.get_executor(),
      [](TestClock& clock, std::vector<std::string>& log) -> asio::awaitable<void> {
        co_await first_of(answer_after(clock, 1, log), answer_after(clock, 2, log));
      }(clock_, log_),
      "race");
  run_until_idle(context_);
  // Both operations are asleep, so the abort reaches them in the middle of their waits.
  EXPECT_EQ(clock_.pending_sleepers(), 2u);
  task.abort();
  run_until_idle(context_);
  EXPECT_TRUE(task.is_finished());
  // This task does not go through run(), so no "race over" is logged.
  EXPECT_EQ(log_, (std::vector<std::string>{"1s cancelled", "2s cancelled"}));
}

}  // namespace
}  // namespace halvane::async
