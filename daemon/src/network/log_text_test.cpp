/*
 * Checks duration_text against a table with cases in each of its four units.
 */
#include "network/log_text.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

using namespace std::chrono_literals;

TEST(LogTextTest, DurationsReadAsTheirLargestUnitWithoutTrailingZeros) {
  // 2001ms and 1s + 1ns keep the zeros inside their fraction, while 1500ms loses those at its end.
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {2s, "2s"},         {60s, "60s"},   {1500ms, "1.5s"}, {2001ms, "2.001s"}, {250ms, "250ms"},
      {1250us, "1.25ms"}, {12us, "12µs"}, {7ns, "7ns"},     {0ns, "0ns"},       {1s + 1ns, "1.000000001s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(duration_text(duration), text);
}

}  // namespace
}  // namespace halvane::daemon
