#pragma once
// Output of the stand-in tools, with Windows line ends.

#include <cstdio>
#include <string_view>

namespace winsim::tools {

// Writes `text` to `stream` with every "\n" turned into "\r\n".
void write_text(std::FILE* stream, std::string_view text);

}  // namespace winsim::tools
