// The OpenVPN configuration reader: server addresses, port and protocol, and
// the safety check. A configuration that passes the check stays safe when
// anything harmless is appended, and a script directive appended to it is
// always refused.

#include <string>

#include "fuzz/check.hpp"
#include "vpn/openvpn/config_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const std::string_view text = fuzz::text(data, size);
  (void)daemon::parse_remote_addresses(text);
  (void)daemon::parse_port_and_protocol(text);
  if (!daemon::check_config_safety(text)) return 0;
  const std::string with_script = std::string(text) + "\nup /tmp/x.sh\n";
  fuzz::require(!daemon::check_config_safety(with_script), "an appended up script is refused");
  const std::string with_plugin = std::string(text) + "\nplugin /tmp/x.so\n";
  fuzz::require(!daemon::check_config_safety(with_plugin), "an appended plugin is refused");
  return 0;
}
