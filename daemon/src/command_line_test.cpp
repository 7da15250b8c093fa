/*
 * Pins the command words and the fixed texts: a table of argument lists is run through
 * select_mode(), and the texts are checked by size, line count or full content.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvane::daemon {
namespace {

TEST(SelectMode, OnlyTheFirstArgumentCountsAndComparisonIsExact) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
  } cases[] = {
      {{}, Mode::Console},
      {{"help"}, Mode::Help},
      {{"--help"}, Mode::Help},
      {{"-h"}, Mode::Help},
      {{"version"}, Mode::Version},
      {{"--version"}, Mode::Version},
      {{"-V"}, Mode::Version},
      {{"--service", "help"}, Mode::Service},
      {{"sentry-test"}, Mode::CrashReportTest},
      {{"HELP"}, Mode::Console},
      {{"Version"}, Mode::Console},
      {{"start"}, Mode::Console},
      {{"-x", "help"}, Mode::Console},
  };
  // The message names the first argument of a failing row; the empty row needs its own label
  // because front() on an empty vector is undefined.
  for (const auto& c : cases) {
    EXPECT_EQ(select_mode(c.args), c.mode) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

TEST(UsageText, IsTwelveLinesOf292Characters) {
  // Any edit to the usage text, even a longer version number, has to update this size.
  EXPECT_EQ(usage_text().size(), 292u);
  EXPECT_EQ(std::count(usage_text().begin(), usage_text().end(), '\n'), 12);
  EXPECT_EQ(version_line(), "vpn-daemon v2.0.15\n");
}

}  // namespace
}  // namespace halvane::daemon
