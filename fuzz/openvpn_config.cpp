// The OpenVPN configuration reader: server addresses, port and protocol, the
// line reader and the allow-list check. Whatever a configuration that passes
// the check holds, a forbidden option added to it, in any of the forms
// OpenVPN reads, is refused.

#include <array>
#include <string>

#include "fuzz/check.hpp"
#include "vpn/openvpn/config_file.hpp"
#include "vpn/openvpn/config_lines.hpp"

namespace {

constexpr std::array<std::string_view, 8> kAppended = {
    "\nup /tmp/x.sh\n",
    "\nplugin /tmp/x.so\n",
    "\n\\ plugin /tmp/x.so\n",
    "\n\\\tproviders legacy\n",
    "\nsetenv opt log /tmp/x\n",
    "\n--writepid /tmp/x\n",
    "\n\"status\" /tmp/x\n",
    "\n<connection>\nremote 10.0.0.1\nplugin /tmp/x.so\n</connection>\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const std::string_view text = fuzz::text(data, size);
  (void)daemon::parse_remote_addresses(text);
  (void)daemon::parse_port_and_protocol(text);
  (void)daemon::read_config_lines(text);
  if (!daemon::check_config_safety(text)) return 0;
  for (const std::string_view appended : kAppended) {
    fuzz::require(!daemon::check_config_safety(std::string(text) + std::string(appended)),
                  "a forbidden option appended is refused");
  }
  fuzz::require(!daemon::check_config_safety("\xEF\xBB\xBFplugin /tmp/x.so\n" + std::string(text)),
                "a plugin behind a byte-order mark is refused");
  return 0;
}
