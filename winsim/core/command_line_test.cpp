/*
 * Checks how a Windows command line is split into arguments and put back together. A table of raw
 * lines goes through CommandLineToArgvW, a list of awkward arguments goes through
 * join_command_line and split_command_line, and a child process prints the arguments it was really
 * given. Lists are compared as JSON text, so a failure message shows where each argument starts
 * and ends.
 */
#include "winsim/command_line.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/support/sandbox.hpp"
#include "testkit/run.hpp"
#include "windows.h"
#include "winsim/text.hpp"

namespace {

// The strings are copied out before LocalFree, because argv and what it points to belong to the
// block the call allocated. The check on argv[count] asks for a null pointer after the last
// argument, as in a C argv.
std::vector<std::u16string> command_line_to_argv(const std::u16string& line) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  EXPECT_NE(argv, nullptr);
  std::vector<std::u16string> args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  EXPECT_EQ(argv[count], nullptr);
  LocalFree(argv);
  return args;
}

// JSON quoting keeps apart what a plain join would blur: an empty argument shows as "" and a tab
// as \t.
std::string show(const std::vector<std::u16string>& args) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& arg : args) out.push_back(winsim::to_utf8(arg));
  return out.dump();
}

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> args;
};

// Read the rows with the C++ escapes removed. In the row with three backslashes before a quote, n
// is 1, so the argument keeps one backslash and a literal quote. The last row starts with a blank,
// which ends the program name at once and leaves it empty.
TEST(CommandLineToArgvW, SplitsByTheWindowsRules) {
  const std::vector<SplitCase> cases = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"prog  \t a\tb  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" --service", {u"C:\\Program Files\\x.exe", u"--service"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      // Backslashes are literal unless a quote follows them.
      {u"p C:\\dir\\ a\\\\b", {u"p", u"C:\\dir\\", u"a\\\\b"}},
      // 2n+1 backslashes and a quote: n backslashes and a literal quote.
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      // 2n backslashes and a quote: n backslashes, and the quote toggles grouping.
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},
      // The program name takes no escapes: quotes end it, or the first blank.
      {u"\"C:\\dir\\\" x", {u"C:\\dir\\", u"x"}},
      {u"C:\\a\"b c", {u"C:\\a\"b", u"c"}},
      {u"\"a b\"c d", {u"a b", u"c", u"d"}},
      {u" p", {u"", u"p"}},
  };
  for (const auto& c : cases) {
    // The rows share one assertion, so the trace tells which line failed.
    SCOPED_TRACE(winsim::to_utf8(c.line));
    EXPECT_EQ(show(command_line_to_argv(c.line)), show(c.args));
  }
}

// The call runs inside the test binary, so the expected path is that of the test itself.
TEST(CommandLineToArgvW, EmptyLineGivesTheProgramPath) {
  const auto args = command_line_to_argv(u"");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(winsim::to_utf8(args[0]), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(CommandLineToArgvW, RejectsAMissingCountPointer) {
  // Clearing the last error first proves that the code read below was set by this call.
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"a b", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The list holds the arguments that need quoting or escaping. For example, one with a blank and a
// final backslash must be quoted and have that backslash doubled, or it would escape the closing
// quote.
TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
  const std::vector<std::u16string> args = {u"C:\\Program Files\\Halvane\\halvanevpn-daemon.exe",
                                            u"plain",
                                            u"",
                                            u"two words",
                                            u"quote\"inside",
                                            u"trailing\\",
                                            u"trailing space\\",
                                            u"\\\\server\\share\\",
                                            u"\\\"",
                                            u"tab\there",
                                            u"ünïcødé"};
  EXPECT_EQ(show(winsim::split_command_line(winsim::join_command_line(args))), show(args));
}

TEST(GetCommandLineW, GivesBackTheProcessArguments) {
  halvane::testing::Sandbox sandbox;
  const std::string program = (halvane::testing::bin_dir() / "winsim-test-service").string();
  // The child's own path and the flag are part of the comparison, so the printed list must equal
  // the whole vector, with the empty argument still in its place.
  const std::vector<std::string> args = {
      program, "--print-command-line", "", "a b", "say \"hi\"", "ends\\", "C:\\x y\\", "\\\\\""};
  const auto run = winsim::testkit::run(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json(args));
}

}  // namespace
