#pragma once
// An OpenVPN configuration read the way OpenVPN 2.6 reads it, so that what
// the daemon checks is what OpenVPN will act on: a UTF-8 byte-order mark
// before the first line is skipped; lines are read into OpenVPN's 256-byte
// buffer and end at a NUL byte (what follows it up to the buffer's end is
// read as a line of its own); words are split at white space with "..."
// (backslash escapes inside), '...' (none) and backslash escapes outside
// quotes, and an escaped blank between words counts as white space; a word
// starting with "#" or ";" begins a comment; at most 16 words are taken; a
// leading "--" and "setenv opt" in front of an option are dropped; a line
// holding only "<name>" opens an inline block that ends at the first line
// starting, after blanks, with "</name>".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvane::daemon {

// One option of a configuration.
struct ConfigLine {
  int number = 0;                        // the line it starts on, from 1
  std::vector<std::string> words;        // the option's name, then its parameters
  std::optional<std::string> block;      // the text of an inline block <name>...</name>
  std::vector<ConfigLine> connection;    // the options of a <connection> block
  bool operator==(const ConfigLine&) const = default;
};

// The options of a configuration text, or the refusal of a line that OpenVPN
// would not read: one longer than its buffer, an unclosed quotation, a
// backslash before any character but a blank, a quote or a backslash, or an
// inline block without its closing tag. A <connection> block's own lines
// are read as OpenVPN reads them: split at line ends, no byte-order mark, no
// line longer than its buffer.
Result<std::vector<ConfigLine>> read_config_lines(std::string_view text);

}  // namespace halvane::daemon
