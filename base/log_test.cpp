/*
 * Checks how directives are parsed and applied, the exact console layout, the console sink under
 * concurrent writers, and installation for the process. The filter tests feed a directive string
 * to Filter::parse and ask the result about one level and target. The layout and sink tests share
 * one fixed record, so a change to it alters the expected text there. The install test is the one
 * that touches process-wide state and needs to begin with nothing installed.
 */
#include "base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

namespace halvane::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct FilterCase {
  std::string directives;
  Level level;
  std::string target;
  // The answer expected from Filter::enabled for this level and target.
  bool enabled;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, DecidesByMostSpecificTargetThenBareLevel) {
  const FilterCase& c = GetParam();
  auto filter = Filter::parse(c.directives);
  // Stops the case on a failed parse, because the next check dereferences the result.
  ASSERT_TRUE(filter) << filter.error().to_string();
  EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
      << "\"" << c.directives << "\" " << level_name(c.level) << " " << c.target;
}

// Example of the longest match: with "halvane_daemon=info,halvane_daemon::ipc=error", the target
// halvane_daemon::ipc::a matches both directives, the longer one sets Error, and Info is refused.
// For halvane_daemon::vpn only the shorter one matches, so Info passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(
        // Bare level: everything at or above it.
        FilterCase{"warn", Level::Warn, "halvane_daemon", true},
        FilterCase{"warn", Level::Info, "halvane_daemon", false}, FilterCase{"WARN", Level::Error, "x", true},
        FilterCase{"trace", Level::Trace, "x", true},
        // Target directives match the module and its children, only at "::".
        FilterCase{"halvane_daemon::ipc=debug", Level::Debug, "halvane_daemon::ipc", true},
        FilterCase{"halvane_daemon::ipc=debug", Level::Debug, "halvane_daemon::ipc::server", true},
        FilterCase{"halvane_daemon::ipc=debug", Level::Debug, "halvane_daemon::ipcx", false},
        FilterCase{"halvane_daemon::ipc=debug", Level::Debug, "halvane_daemon", false},
        FilterCase{"halvane_daemon::ipc=debug", Level::Error, "halvane_daemon::ipcx", true},
        // The longest matching target decides, whatever the order.
        FilterCase{"halvane_daemon=info,halvane_daemon::ipc=error", Level::Info, "halvane_daemon::ipc::a",
                   false},
        FilterCase{"halvane_daemon::ipc=error,halvane_daemon=info", Level::Info, "halvane_daemon::ipc::a",
                   false},
        FilterCase{"halvane_daemon::ipc=error,halvane_daemon=info", Level::Info, "halvane_daemon::vpn", true},
        // A target directive overrides the bare level in both directions.
        FilterCase{"error,halvane_daemon=trace", Level::Trace, "halvane_daemon::x", true},
        FilterCase{"trace,wireguard_nt=off", Level::Error, "wireguard_nt", false},
        FilterCase{"trace,wireguard_nt=OFF", Level::Error, "wireguard_nt::adapter", false},
        FilterCase{"off", Level::Error, "x", false},
        // Without a bare level, unmatched targets get errors only.
        FilterCase{"http=trace", Level::Warn, "halvane_daemon", false},
        FilterCase{"http=trace", Level::Error, "halvane_daemon", true},
        FilterCase{"", Level::Error, "x", true}, FilterCase{"", Level::Warn, "x", false},
        // Whitespace is trimmed and empty directives skipped.
        FilterCase{" , info ,, ipc = debug ,", Level::Debug, "ipc::a", true},
        FilterCase{" , info ,, ipc = debug ,", Level::Info, "vpn", true},
        FilterCase{" , info ,, ipc = debug ,", Level::Debug, "vpn", false}));

TEST(FilterParse, RejectsDirectiveThatDoesNotParse) {
  // In order: an unknown level alone, an unknown level after a good directive, an empty target, a
  // space inside a target, a second equals sign, and no level after the equals sign.
  for (const char* directives : {"verbose", "info,ipc=loud", "=debug", "ipc x=info", "a=b=c", "ipc="}) {
    auto filter = Filter::parse(directives);
    ASSERT_FALSE(filter) << directives;
    EXPECT_THAT(filter.error().to_string(), HasSubstr("invalid log directive")) << directives;
  }
}

TEST(FilterParse, ErrorNamesTheBadDirective) {
  // The bad directive sits between two good ones with spaces around it; the expected message
  // quotes it trimmed and without its neighbours.
  auto filter = Filter::parse("warn, ipc=loud ,vpn=info");
  ASSERT_FALSE(filter);
  EXPECT_EQ(filter.error().to_string(), "invalid log directive \"ipc=loud\"");
}

// The values exercise the layout: WARN is one letter short of the five-column level, 789
// microseconds has to print as .000789 with its leading zeros, and two fields show that their
// order is kept.
Record sample_record() {
  return Record{Level::Warn,
                "halvane_daemon::ipc",
                "Server error: closed",
                {{"port", "33820"}, {"peer", "127.0.0.1"}},
                std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12} +
                    std::chrono::minutes{34} + std::chrono::seconds{56} + std::chrono::microseconds{789}};
}

TEST(ConsoleLine, PlainLayout) {
  EXPECT_EQ(format_console_line(sample_record(), false),
            "2024-05-01T12:34:56.000789Z WARN  halvane_daemon::ipc: Server error: closed port=33820 "
            "peer=127.0.0.1\n");
}

// The padding belongs inside the colour: the space that fills WARN to five columns comes before
// the reset code, and the separating space after it.
TEST(ConsoleLine, ColouredLevelAndDimmedTarget) {
  EXPECT_EQ(
      format_console_line(sample_record(), true),
      "2024-05-01T12:34:56.000789Z \x1b[33mWARN \x1b[0m \x1b[2mhalvane_daemon::ipc:\x1b[0m Server error: "
      "closed port=33820 peer=127.0.0.1\n");
  // ERROR already fills the five columns, so the reset code follows the last letter directly.
  Record error = sample_record();
  error.level = Level::Error;
  error.fields.clear();
  EXPECT_THAT(format_console_line(error, true), HasSubstr("\x1b[31mERROR\x1b[0m "));
}

TEST(ConsoleSink, ConcurrentRecordsNeverShareALine) {
  const auto sink = make_console_sink(false);
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  ::testing::internal::CaptureStdout();
  {
    // The threads join when this vector is destroyed at the end of the block, so all records are
    // written before the captured output is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        Record record = sample_record();
        // Each thread repeats its own letter, 'a' to 'h', 300 times, so a line made of pieces from
        // two records would tend to have the wrong length, and the letters show whose they are.
        record.message = std::string(300, static_cast<char>('a' + t));
        for (int i = 0; i < kRecords; ++i) sink->write(record);
      });
    }
  }
  std::istringstream output(::testing::internal::GetCapturedStdout());
  int lines = 0;
  for (std::string line; std::getline(output, line); ++lines) {
    const std::string expected = format_console_line(sample_record(), false);
    // Only lengths are compared: the sample line, less its 20-character message, plus the 300
    // letters, less the newline that getline strips.
    ASSERT_EQ(line.size(), expected.size() - std::string("Server error: closed").size() + 300 - 1) << line;
  }
  // 8 threads with 200 records each make 1600 lines; a lost or split record changes the count.
  EXPECT_EQ(lines, kThreads * kRecords);
}

// Keeps records as "LEVEL target message" text, leaving the fields out, so the install test can
// compare whole lists of short strings.
class CaptureSink : public Sink {
 public:
  void write(const Record& record) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(fmt::format("{} {} {}", level_name(record.level), record.target, record.message));
  }
  // Returns a copy made under the lock, so the caller can inspect it while writes go on.
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The only test that installs: installation is once per process.
TEST(Install, DropsBeforeInstallFiltersAfterAndRefusesSecondInstall) {
  // Before installation even Error is disabled, and the call after it must leave no trace in the
  // sinks installed later.
  EXPECT_FALSE(enabled(Level::Error, "halvane_daemon"));
  error("halvane_daemon", "dropped {}", 1);

  auto sink = std::make_shared<CaptureSink>();
  auto other = std::make_shared<CaptureSink>();
  // Two sinks are passed to show that a record reaches both.
  ASSERT_TRUE(install(*Filter::parse("info,halvane_daemon::ipc=off"), {sink, other}));
  info("halvane_daemon", "started on {}", 33820);
  debug("halvane_daemon", "too verbose");
  // The directive for halvane_daemon::ipc also covers its child server, so off drops even an error
  // here.
  error("halvane_daemon::ipc::server", "switched off");
  write(Level::Warn, "halvane_daemon::vpn", "with fields", {{"a", "1"}});

  EXPECT_THAT(sink->lines(),
              ElementsAre("INFO halvane_daemon started on 33820", "WARN halvane_daemon::vpn with fields"));
  EXPECT_EQ(other->lines(), sink->lines());

  // A refused install must leave the first filter in force: had "trace" replaced "info", the Debug
  // check below would come out true.
  auto again = install(*Filter::parse("trace"), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "logging already installed");
  EXPECT_FALSE(enabled(Level::Debug, "halvane_daemon"));
}

}  // namespace
}  // namespace halvane::log
