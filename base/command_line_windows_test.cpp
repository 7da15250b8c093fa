/*
 * Turns one built line into UTF-16, lets the system split it, and compares the pieces, back in
 * UTF-8, with the whole list, program included.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/command_line.hpp"
#include "base/utf16_wide.hpp"

namespace halvane::process {
namespace {

// The system's own splitting gives back exactly the list the command line was built from.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArgumentsWithTheSystemsRules) {
  const std::vector<std::string> args = {"plain",         "",           "a b",       "tab\there",
                                         R"(say "hi")",   R"(C:\Program Files\)", R"(\\server\share\)",
                                         R"(a\"b)",       R"(a\\"b)",   "x y\\\\",   "\"",
                                         "\\",            "caf\u00e9 \u65e5\u672c"};
  const std::string program = R"(C:\Program Files\Halvane\tool.exe)";
  Result<std::string> line = windows_command_line(program, args);
  ASSERT_TRUE(line);
  int count = 0;
  wchar_t** split = CommandLineToArgvW(utf16::from_utf8_as<wchar_t>(*line).c_str(), &count);
  // Null means that the split failed, and the loop below would read through it.
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < count; ++i) back.push_back(utf16::to_utf8_from(split[i]));
  // The array and its strings are one block, so a single call frees them, after the loop has
  // copied them.
  LocalFree(split);
  // The program leads the list because the splitter returns it as element 0.
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(back, expected);
}

}  // namespace
}  // namespace halvane::process
