#include "vpn/openvpn/config_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <expected>

namespace halvane::daemon {
namespace {

// OpenVPN's line buffer: an option line fills at most this many bytes, and a
// line that fills it is refused; a block's lines are read a byte shorter.
constexpr std::size_t kLineBuffer = 256;
constexpr std::size_t kMaxWords = 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\n\v\f\r";

// White space as OpenVPN's word splitter sees it, the end of the line included.
bool is_space(char c) { return c == '\0' || kBlanks.find(c) != std::string_view::npos; }

// The text up to its first NUL byte, where a C string ends.
std::string_view c_string(std::string_view text) { return text.substr(0, text.find('\0')); }

// Where lines come from: a configuration file, read with fgets into a buffer of
// a given size, or the text of a <connection> block, split at line ends.
struct Source {
  std::string_view text;
  bool file = true;
  int number = 0;  // of the line last read
  std::size_t pos = 0;

  std::optional<std::string_view> next(std::size_t buffer) {
    if (pos >= text.size()) return std::nullopt;
    ++number;
    const std::string_view rest = text.substr(pos);
    std::size_t take = 0;
    std::size_t skip = 0;
    if (file) {
      take = std::min(rest.size(), buffer - 1);
      if (const auto newline = rest.substr(0, take).find('\n'); newline != std::string_view::npos)
        take = newline + 1;
    } else {
      take = std::min(rest.find_first_of(std::string_view("\n\0", 2)), rest.size());
      skip = take < rest.size() ? 1 : 0;
    }
    pos += take + skip;
    return rest.substr(0, take);
  }

  // Whether OpenVPN would refuse `line` (as returned by next) for its length.
  bool too_long(std::string_view line) const {
    return file ? c_string(line).size() >= kLineBuffer : line.size() >= kLineBuffer;
  }
};

// The words of one line, or why OpenVPN refuses the line.
std::expected<std::vector<std::string>, std::string> split_words(std::string_view line) {
  enum class State { Between, Unquoted, Quoted, SingleQuoted };
  std::vector<std::string> words;
  std::string word;
  State state = State::Between;
  bool backslash = false;
  // The terminating NUL is read too: it ends the last word.
  for (std::size_t i = 0; i <= line.size() && words.size() < kMaxWords; ++i) {
    const char in = i < line.size() ? line[i] : '\0';
    if (!backslash && in == '\\' && state != State::SingleQuoted) {
      backslash = true;
      continue;
    }
    char out = '\0';
    bool done = false;
    switch (state) {
      case State::Between:
        if (is_space(in)) break;
        if (in == '#' || in == ';') return words;
        if (!backslash && in == '"') {
          state = State::Quoted;
        } else if (!backslash && in == '\'') {
          state = State::SingleQuoted;
        } else {
          out = in;
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (!backslash && is_space(in)) {
          done = true;
        } else {
          out = in;
        }
        break;
      case State::Quoted:
        if (!backslash && in == '"') {
          done = true;
        } else {
          out = in;
        }
        break;
      case State::SingleQuoted:
        if (in == '\'') {
          done = true;
        } else {
          out = in;
        }
        break;
    }
    if (done) {
      words.push_back(std::move(word));
      word.clear();
      state = State::Between;
    }
    if (backslash && out != '\0' && out != '\\' && out != '"' && !is_space(out)) {
      return std::unexpected("has a backslash that OpenVPN does not accept");
    }
    backslash = false;
    if (out != '\0') word += out;
  }
  if (state == State::Quoted || state == State::SingleQuoted) {
    return std::unexpected("has no closing quotation");
  }
  // An escaped end of line leaves a word open.
  if (state == State::Unquoted) return std::unexpected("has a backslash that OpenVPN does not accept");
  return words;
}

// The text of the block opened by <name> on the line last read, up to the line
// that starts with its closing tag.
Result<std::string> read_block(Source& source, std::string_view name) {
  const int opened = source.number;
  const std::string close = fmt::format("</{}>", name);
  std::string content;
  while (const auto raw = source.next(kLineBuffer)) {
    if (!source.file && source.too_long(*raw)) {
      return fail(fmt::format("Config refused: line {} is longer than OpenVPN reads", source.number));
    }
    const std::string_view line = c_string(*raw);
    const auto first = line.find_first_not_of(kBlanks);
    if (first != std::string_view::npos && line.substr(first).starts_with(close)) return content;
    content += line;
    if (!source.file) content += '\n';
  }
  return fail(fmt::format("Config refused: <{}> on line {} has no closing {}", name, opened, close));
}

Result<std::vector<ConfigLine>> read_lines(Source source) {
  std::vector<ConfigLine> lines;
  while (const auto raw = source.next(kLineBuffer + 1)) {
    if (source.too_long(*raw)) {
      return fail(fmt::format("Config refused: line {} is longer than OpenVPN reads", source.number));
    }
    std::string_view line = c_string(*raw);
    if (source.file && source.number == 1 && line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMark.size());
    }
    auto words = split_words(line);
    if (!words) return fail(fmt::format("Config refused: line {} {}", source.number, words.error()));
    if (words->empty()) continue;

    std::string& first = words->front();
    if (first.size() >= 3 && first.starts_with("--")) first.erase(0, 2);
    ConfigLine option{.number = source.number};
    if (words->size() == 1 && first.size() >= 2 && first.front() == '<' && first.back() == '>') {
      const std::string name = first.substr(1, first.size() - 2);
      auto block = read_block(source, name);
      if (!block) return std::unexpected(block.error());
      if (name == "connection") {
        auto inner = read_lines(Source{.text = *block, .file = false, .number = option.number});
        if (!inner) return std::unexpected(inner.error());
        option.connection = std::move(*inner);
      }
      option.words = {name};
      option.block = std::move(*block);
    } else if (words->size() >= 2 && (*words)[0] == "setenv" && (*words)[1] == "opt") {
      // OpenVPN takes what follows as the option; alone, "setenv opt" is an option of no name it knows.
      if (words->size() == 2) {
        option.words = {"setenv opt"};
      } else {
        option.words.assign(std::make_move_iterator(words->begin() + 2), std::make_move_iterator(words->end()));
      }
    } else {
      option.words = std::move(*words);
    }
    lines.push_back(std::move(option));
  }
  return lines;
}

}  // namespace

Result<std::vector<ConfigLine>> read_config_lines(std::string_view text) { return read_lines(Source{.text = text}); }

}  // namespace halvane::daemon
