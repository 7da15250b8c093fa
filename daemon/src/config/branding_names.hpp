#pragma once
// Checks that warn about kill-switch names a firewall back end would refuse.

#include <string>
#include <string_view>

namespace halvane::daemon {

void warn_invalid_nftables_name(std::string_view value);
void warn_misplaced_pf_anchor_file(std::string_view value);

}  // namespace halvane::daemon
