#include "vpn/connection_status_text.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

TEST(ConnectionStatusText, WritesEachVariantWithQuotedEscapedTexts) {
  const std::vector<std::pair<ConnectionStatus, std::string>> cases = {
      {Disconnected{}, "Disconnected"},
      {Connecting{}, "Connecting"},
      {Connected{}, "Connected { ipv4: None, ipv6: None, server: None }"},
      {Connected{.ipv4 = asio::ip::make_address_v4("10.0.0.1"),
                 .ipv6 = asio::ip::make_address_v6("2001:db8::1"),
                 .server = "vpn \"one\""},
       R"(Connected { ipv4: Some(10.0.0.1), ipv6: Some(2001:db8::1), server: Some("vpn \"one\"") })"},
      {ConnectionError{"bad\\path\n\"x\""}, R"(Error { message: "bad\\path\n\"x\"" })"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(connection_status_text(status), text);
}

}  // namespace
}  // namespace halvane::daemon
