/*
 * Converts the whole text in memory first, then writes it with one call and flushes before
 * returning.
 */
#include "tools/console.hpp"

#include <string>

namespace winsim::tools {

void write_text(std::FILE* stream, std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  std::fwrite(out.data(), 1, out.size(), stream);
  std::fflush(stream);
}

}  // namespace winsim::tools
