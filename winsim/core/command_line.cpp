/*
 * Splits a Windows command line into arguments and joins arguments back into one, with the quoting
 * chosen so that splitting restores them. The program name follows simpler rules than the rest:
 * backslashes in it have no special meaning. The work is done in UTF-16, and the UTF-8 overloads
 * convert on the way in and out.
 */
#include "winsim/command_line.hpp"

#include "winsim/text.hpp"

namespace winsim {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program name: inside leading quotes taken as they are, else up to the first blank.
size_t read_program_name(std::u16string_view line, std::u16string& name) {
  if (!line.empty() && line.front() == u'"') {
    const size_t close = line.find(u'"', 1);
    const size_t end = close == std::u16string_view::npos ? line.size() : close;
    name = line.substr(1, end - 1);
    return end == line.size() ? end : end + 1;
  }
  size_t end = 0;
  while (end < line.size() && !is_blank(line[end])) ++end;
  name = line.substr(0, end);
  return end;
}

void quote_argument(std::u16string_view arg, std::u16string& out) {
  // An empty argument also needs quotes, or it would vanish between two blanks.
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    out += arg;
    return;
  }
  out += u'"';
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
}

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> args;
  if (line.empty()) return args;
  std::u16string current;
  size_t i = read_program_name(line, current);
  args.push_back(std::move(current));
  current.clear();

  bool in_argument = false;
  bool quoted = false;
  while (i < line.size()) {
    const char16_t c = line[i];
    if (is_blank(c) && !quoted) {
      if (in_argument) args.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before reuse.
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    // Set before any quote is handled, so a bare pair of quotes yields an empty argument.
    in_argument = true;
    if (c == u'\\') {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
      // Backslashes are special only before a quote. Three of them give one backslash and a
      // literal quote; two give one backslash, and the quote switches quoting on or off.
      if (i < line.size() && line[i] == u'"') {
        current.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          current += u'"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        current.append(backslashes, u'\\');
      }
    } else if (c == u'"') {
      quoted = !quoted;
      ++i;
    } else {
      current += c;
      ++i;
    }
  }
  if (in_argument) args.push_back(std::move(current));
  return args;
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  for (const auto& arg : split_command_line(std::u16string_view(to_utf16(line))))
    args.push_back(to_utf8(arg));
  return args;
}

std::u16string join_command_line(const std::vector<std::u16string>& args) {
  std::u16string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      // The name is wrapped without escaping, because read_program_name takes everything up to the
      // next quote as it stands.
      const bool needs_quotes = args[0].empty() || args[0].find_first_of(u" \t") != std::u16string::npos;
      line += needs_quotes ? u"\"" + args[0] + u"\"" : args[0];
      continue;
    }
    line += u' ';
    quote_argument(args[i], line);
  }
  return line;
}

std::string join_command_line(const std::vector<std::string>& args) {
  std::vector<std::u16string> wide;
  for (const auto& arg : args) wide.push_back(to_utf16(arg));
  return to_utf8(join_command_line(wide));
}

}  // namespace winsim
