// halvane-control-caller: one OpenVPN start made by a separate program, so a
// test can make it as another user. Usage:
//   halvane-control-caller PORT OpenVPNStart RESOURCE CONFIG AUTH STATUS
//   halvane-control-caller PORT OpenVPNStartFromFile RESOURCE
// The token comes from HALVANE_TEST_TOKEN. Prints one line per response,
// "command payload" or "command !message", until the second
// "openvpn-connected", the first error, or the end of the stream.

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "proto/codec.hpp"
#include "proto/messages.hpp"
#include "testing/support/control_client.hpp"

int main(int argc, char** argv) {
  using halvane::testing::CallOptions;
  if (argc < 4) {
    std::cerr << "usage: halvane-control-caller PORT METHOD ARGS...\n";
    return 2;
  }
  std::uint16_t port = 0;
  std::from_chars(argv[1], argv[1] + std::string_view(argv[1]).size(), port);
  const std::string method = argv[2];
  std::string message;
  if (method == "OpenVPNStart" && argc == 7) {
    message = halvane::proto::encode(halvane::proto::OpenVpnStartRequest{
        .resource_path = argv[3], .config_path = argv[4], .auth_user_pass = argv[5], .status_path = argv[6]});
  } else if (method == "OpenVPNStartFromFile" && argc == 4) {
    message = halvane::proto::encode(halvane::proto::OpenVpnStartFromFileRequest{.resource_path = argv[3]});
  } else {
    std::cerr << "unknown method or wrong arguments\n";
    return 2;
  }
  const char* token = std::getenv("HALVANE_TEST_TOKEN");
  halvane::testing::ControlClient client(port);
  halvane::testing::ControlStream stream(client, "/pelorine.VPN/" + method, {message},
                                         CallOptions{.token = token != nullptr ? token : ""});
  int connected = 0;
  while (connected < 2) {
    const auto bytes = stream.next();
    if (!bytes) break;
    const auto response = halvane::proto::decode<halvane::proto::Response>(*bytes);
    if (!response) return 3;
    std::cout << response->command << (response->error ? " !" + response->message : " " + response->payload)
              << std::endl;
    if (response->error) break;
    if (response->command == "openvpn-connected") ++connected;
  }
  stream.cancel();
  return 0;
}
