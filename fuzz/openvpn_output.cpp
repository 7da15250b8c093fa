// OpenVPN's output lines: the rule that classifies each line (a line about
// the options never reads as connected), and the tunnel addresses of a
// "PUSH_REPLY".

#include "fuzz/check.hpp"
#include "vpn/openvpn/output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const std::string_view line = fuzz::text(data, size);
  const auto rule = daemon::classify_stdout_line(line);
  if (line.starts_with("Options error: ")) {
    fuzz::require(rule == daemon::StdoutRule::Other || rule == daemon::StdoutRule::Replay,
                  "an options error is only a line");
  }
  if (auto addresses = daemon::pushed_tunnel_addresses(line)) {
    fuzz::require(line.find("PUSH_REPLY") != std::string_view::npos, "addresses come from a PUSH_REPLY");
  }
  return 0;
}
