/*
 * Checks the two steps from a call's peer text to a process id: parsing the text into an endpoint,
 * then finding who holds that endpoint. The second test opens real loopback connections, so its
 * result depends on the system's own records and not on a stub.
 */
#include "ipc/caller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>

#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

TEST(CallerTest, ReadsThePeerTextsThatGrpcWrites) {
  struct Case {
    std::string peer;
    std::optional<PeerEndpoint> endpoint;
  };
  PeerEndpoint v4{.v6 = false, .address = {127, 0, 0, 1}, .port = 54321};
  // "::1" is fifteen zero bytes and then a 1, set on the next line.
  PeerEndpoint v6{.v6 = true, .address = {}, .port = 80};
  v6.address[15] = 1;
  // The mapped address must equal the plain IPv4 endpoint. The refused texts lack a port, overflow
  // it, use a host name, mix the families, omit the brackets or have another scheme.
  const std::vector<Case> cases = {
      {"ipv4:127.0.0.1:54321", v4},
      {"ipv6:[::1]:80", v6},
      {"ipv6:[::ffff:127.0.0.1]:54321", v4},
      {"ipv4:127.0.0.1", std::nullopt},
      {"ipv4:127.0.0.1:65536", std::nullopt},
      {"ipv4:localhost:80", std::nullopt},
      {"ipv4:[::1]:80", std::nullopt},
      {"ipv6:::1:80", std::nullopt},
      {"unix:/run/socket", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    const auto parsed = parse_peer(c.peer);
    if (c.endpoint) {
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      EXPECT_EQ(*parsed, *c.endpoint);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().description(), "Unrecognised peer address " + c.peer);
    }
  }
}

TEST(CallerTest, FindsTheProcessAtTheClientsEndOfTheConnection) {
  testing::Sandbox sandbox;
  asio::io_context io;
  for (const auto& loopback : {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")}) {
    SCOPED_TRACE(loopback.to_string());
    // Port 0 lets the system pick a free port, which is read back below.
    asio::ip::tcp::acceptor acceptor(io, {loopback, 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    // Held until the end of the pass, so that the connection is still established during the
    // lookup.
    const auto accepted = acceptor.accept();
    const auto server_port = acceptor.local_endpoint().port();
    const auto local = client.local_endpoint();
    const std::string peer = (loopback.is_v4() ? "ipv4:" + local.address().to_string()
                                               : "ipv6:[" + local.address().to_string() + "]") +
                             ":" + std::to_string(local.port());

    const auto found = calling_process({peer}, server_port);
    ASSERT_TRUE(found) << found.error().to_string();
    // This process holds both ends of the connection, so its own id is the right answer.
    EXPECT_EQ(*found, static_cast<std::uint32_t>(::getpid()));

    // The client's endpoint is the same, but its remote port no longer matches.
    const auto other_server = calling_process({peer}, static_cast<std::uint16_t>(server_port + 1));
    ASSERT_FALSE(other_server) << "a connection to another port is not a call";
    EXPECT_EQ(other_server.error().description(), "Cannot identify the calling process");
  }
  // The text fails to parse, so the outcome does not depend on a connection; `to_string` joins the
  // outer message and its cause.
  const auto unknown = calling_process({"unix:/run/socket"}, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "Cannot identify the calling process: Unrecognised peer address unix:/run/socket");
}

}  // namespace
}  // namespace halvane::daemon
