/*
 * Compares the built command line with expected text, calling no Windows function. One test runs a
 * table of argument lists; the other covers the program name and the refused inputs.
 */
#include "base/command_line.hpp"

#include <gtest/gtest.h>

namespace halvane::process {
namespace {

struct QuotingCase {
  std::vector<std::string> args;
  std::string line;  // after "prog "
};

TEST(WindowsCommandLine, QuotesEachArgumentSoThatItSplitsBackUnchanged) {
  const QuotingCase cases[] = {
      {{"plain", "--flag=1"}, R"(plain --flag=1)"},
      {{""}, R"("")"},
      {{"a b", "tab\there"}, "\"a b\" \"tab\there\""},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      // Backslashes are literal unless a double quote follows them.
      {{R"(C:\Program Files\)"}, R"("C:\Program Files\\")"},
      {{R"(\\server\share\)"}, R"(\\server\share\)"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(a\\"b)"}, R"("a\\\\\"b")"},
      {{R"(end\\)", "x y\\\\"}, R"(end\\ "x y\\\\")"},
  };
  for (const QuotingCase& c : cases) {
    Result<std::string> line = windows_command_line("prog", c.args);
    // Stops before *line is read, since a failed Result holds no value; the message tells which
    // case it was.
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(*line, "prog " + c.line);
  }
}

TEST(WindowsCommandLine, QuotesAProgramNameWithBlanksAndRefusesWhatNoCommandLineCarries) {
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\Halvane\tool.exe)", {}).value(),
            R"("C:\Program Files\Halvane\tool.exe")");
  // Backslashes alone call for no quotes, so this path stays bare.
  EXPECT_EQ(windows_command_line(R"(C:\tools\a\b.exe)", {"x"}).value(), R"(C:\tools\a\b.exe x)");
  EXPECT_FALSE(windows_command_line("say\"hi\".exe", {}));
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // after "a".
  EXPECT_FALSE(windows_command_line("prog", {std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace halvane::process
