#pragma once
// Checks that warn about kill-switch names a firewall back end would refuse.

#include <string>
#include <string_view>

namespace halvane::daemon {

// `text` in double quotes, with quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text);
// One character (a UTF-8 sequence) in single quotes, escaped the same way.
std::string quote_char(std::string_view utf8_char);

void warn_invalid_nftables_name(std::string_view value);
void warn_misplaced_pf_anchor_file(std::string_view value);

}  // namespace halvane::daemon
