/*
 * Joins a program name and its arguments into one string under two different rules: the name is
 * only wrapped in quotes or refused, while arguments go through append_quoted, which escapes. A
 * failure returns no partial line.
 */
#include "base/command_line.hpp"

namespace halvane::process {
namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void append_quoted(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  // Length of the backslash run not yet written; what follows it decides how many go out. For a\"b
  // one is pending at the quote, so 2 * 1 + 1 = 3 are written before it.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a double quote.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    line += c;
    backslashes = 0;
  }
  // The closing quote comes next, so a trailing run is doubled too; with none pending this adds
  // nothing.
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

Result<std::string> windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program name ends at the next blank or closing quote, with no escapes.
  if (program.find('"') != std::string_view::npos) return fail("The program name contains a double quote");
  if (program.find('\0') != std::string_view::npos) return fail("The program name contains a NUL character");
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line += '"';
    line += program;
    line += '"';
  } else {
    line += program;
  }
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return fail("An argument contains a NUL character");
    line += ' ';
    append_quoted(line, arg);
  }
  return line;
}

}  // namespace halvane::process
