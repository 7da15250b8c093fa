#include "vpn/connection_status.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

TEST(ConnectionStatusTextTest, EachStatusHasItsTextForm) {
  const std::pair<ConnectionStatus, std::string> cases[] = {
      {Disconnected{}, "Disconnected"},
      {Connecting{}, "Connecting"},
      {Connected{}, "Connected { ipv4: None, ipv6: None, server: None }"},
      {Connected{asio::ip::make_address_v4("10.2.0.2"), asio::ip::make_address_v6("fd00::2"),
                 "1.2.3.4:51820"},
       "Connected { ipv4: Some(10.2.0.2), ipv6: Some(fd00::2), server: Some(\"1.2.3.4:51820\") }"},
      {ConnectionError{"bad \"key\"\n"}, "Error { message: \"bad \\\"key\\\"\\n\" }"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(connection_status_text(status), text);
}

}  // namespace
}  // namespace halvane::daemon
