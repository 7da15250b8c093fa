// OpenVPN's output lines: the rule that classifies each line, and the tunnel
// addresses of a "PUSH_REPLY".

#include "fuzz/check.hpp"
#include "vpn/openvpn/output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const std::string_view line = fuzz::text(data, size);
  (void)daemon::classify_stdout_line(line);
  if (auto addresses = daemon::pushed_tunnel_addresses(line)) {
    fuzz::require(line.find("PUSH_REPLY") != std::string_view::npos, "addresses come from a PUSH_REPLY");
  }
  return 0;
}
