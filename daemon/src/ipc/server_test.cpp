// The control server as a client sees it: the path rule, the token gate,
// routing, request reading with its limits, and the response streams.

#include "ipc/server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/async/runtime.hpp"
#include "proto/codec.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using grpc::StatusCode;
using testing::CallOptions;
using testing::CallResult;

// Runs a real server on a free port and calls it through a client that presents the right token.
// Each test calls start itself, so that it can choose the options.
class ControlServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    // Port 0 lets the system pick a free port, so tests can run side by side; the client asks the
    // server which one it got.
    auto service = create_vpn_service(
        0, std::make_shared<const Branding>(load_branding()),
        ServiceEnvironment{.executor = runtime.executor(), .blocking_pool = &runtime.blocking_pool()});
    ASSERT_TRUE(service);
    token = auth_token_hex(service->auth_token);
    auto started = ControlServer::start(*service, options, runtime.executor());
    ASSERT_TRUE(started) << started.error().to_string();
    server = std::move(*started);
    client.emplace(server->port());
  }

  // Sends one message unless told otherwise; passing {} sends none at all, which is a different
  // case for the server.
  CallResult call(const std::string& path, std::vector<std::string> messages = {""}) {
    return client->call(path, messages, CallOptions{.token = token});
  }

  // The order matters on teardown, which runs from the last member to the first: the client goes
  // before the server, the server before the runtime its handlers run on, and the sandbox last.
  testing::Sandbox box;
  async::Runtime runtime;
  std::unique_ptr<ControlServer> server;
  std::optional<testing::ControlClient> client;
  std::string token;
};

// A failed decode is recorded as a test failure and yields a default Response, so the caller's
// comparison can still run.
proto::Response response_of(const std::string& bytes) {
  auto decoded = proto::decode<proto::Response>(bytes);
  EXPECT_TRUE(decoded) << decoded.error().to_string();
  return decoded.value_or(proto::Response{});
}

TEST_F(ControlServerTest, SystemPidAnswersOneSuccessResponseWithTheDaemonsPid) {
  start();
  const CallResult result = call("/pelorine.VPN/SystemPid");
  EXPECT_EQ(result.code, StatusCode::OK) << result.message;
  ASSERT_EQ(result.responses.size(), 1u);
  EXPECT_EQ(response_of(result.responses[0]),
            (proto::Response{.command = "system-pid",
                             .success = true,
                             .payload = "{\"pid\":" + std::to_string(::getpid()) + "}"}));
}

TEST_F(ControlServerTest, TheGateRunsAfterThePathRuleAndBeforeRouting) {
  start();
  // Hex digits are accepted in either case, so the token in capitals must pass.
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* path;
    std::optional<std::string> token;
    StatusCode code;
    std::string message;
  };
  // The order of the checks shows in the rows without a token: a foreign service is UNIMPLEMENTED
  // even so, while an unknown method of our own service is UNAUTHENTICATED and becomes
  // UNIMPLEMENTED only with the token. Dropping one digit leaves an odd number of hex digits, a
  // format error; two more digits are still valid hex, but not the right token.
  const Case cases[] = {
      {"/pelorine.VPN/SystemPid", std::nullopt, StatusCode::UNAUTHENTICATED, "Missing auth token"},
      {"/pelorine.VPN/NoSuchMethod", std::nullopt, StatusCode::UNAUTHENTICATED, "Missing auth token"},
      {"/pelorine.VPN/SystemPid", "Bearer " + token, StatusCode::UNAUTHENTICATED,
       "Invalid authorization token format"},
      {"/pelorine.VPN/SystemPid", token.substr(1), StatusCode::UNAUTHENTICATED,
       "Invalid authorization token format"},
      {"/pelorine.VPN/SystemPid", token + "00", StatusCode::UNAUTHENTICATED, "Invalid auth token"},
      {"/pelorine.VPN/SystemPid", std::string(64, '0'), StatusCode::UNAUTHENTICATED, "Invalid auth token"},
      {"/pelorine.VPN/SystemPid", "", StatusCode::UNAUTHENTICATED, "Invalid auth token"},
      {"/pelorine.VPN/SystemPid", upper, StatusCode::OK, ""},
      {"/other.Service/SystemPid", std::nullopt, StatusCode::UNIMPLEMENTED, ""},
      {"/pelorine.VPN/NoSuchMethod", token, StatusCode::UNIMPLEMENTED, ""},
      {"/pelorine.VPN/systempid", token, StatusCode::UNIMPLEMENTED, ""},
  };
  for (const Case& c : cases) {
    const CallResult result = client->call(c.path, {""}, CallOptions{.token = c.token});
    EXPECT_EQ(result.code, c.code) << c.path << " " << c.token.value_or("<none>");
    EXPECT_EQ(result.message, c.message) << c.path;
    // A refused call carries a status alone, without any response.
    EXPECT_EQ(result.responses.size(), c.code == StatusCode::OK ? 1u : 0u) << c.path;
  }
}

std::string unknown_field_message(std::size_t total) {
  // Field 1, length-delimited, filling exactly `total` bytes.
  const std::size_t header = 1 + 4;
  // The tag byte: field number 1 shifted left by three, plus wire type 2 for length-delimited.
  std::string bytes = "\x0a";
  std::size_t len = total - header;
  // Writes the length as a varint, low seven bits first, with the top bit set on all but the last
  // byte. For a total of 4194304 the length is 4194299, written as FB FF FF 01. The header is five
  // bytes only while the length needs exactly four varint bytes, from 2097152 to 268435455.
  for (int i = 0; i < 3; ++i, len >>= 7) bytes += static_cast<char>((len & 0x7F) | 0x80);
  bytes += static_cast<char>(len);
  return bytes + std::string(total - header, 'x');
}

TEST_F(ControlServerTest, RequestReadingAnswersEachFailureWithItsStatus) {
  start();
  const std::string prefix = "failed to decode Protobuf message: ";
  EXPECT_EQ(call("/pelorine.VPN/SystemPid", {unknown_field_message(4194304)}).code, StatusCode::OK);

  // One byte over the limit, yet far below gRPC's own 16 MiB limit, so the status and text come
  // from the server's own check.
  const CallResult oversize = call("/pelorine.VPN/SystemPid", {unknown_field_message(4194305)});
  EXPECT_EQ(oversize.code, StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(oversize.message,
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");

  const CallResult empty_body = call("/pelorine.VPN/SystemPid", {});
  EXPECT_EQ(empty_body.code, StatusCode::INTERNAL);
  EXPECT_EQ(empty_body.message, "Missing request message.");

  // A zero byte reads as a tag with field number 0, which Protobuf does not allow.
  const CallResult undecodable = call("/pelorine.VPN/SystemPong", {std::string(1, '\0')});
  EXPECT_EQ(undecodable.code, StatusCode::INTERNAL);
  EXPECT_EQ(undecodable.message, prefix + "invalid tag value: 0");
  EXPECT_TRUE(undecodable.responses.empty());

  EXPECT_EQ(call("/pelorine.VPN/SystemPid", {"", ""}).code, StatusCode::OK);
  // 0x0F is field 1 with wire type 7, which does not exist. The first message is fine, so the
  // error shows that later messages are decoded too.
  const CallResult bad_second = call("/pelorine.VPN/SystemPid", {"", "\x0f"});
  EXPECT_EQ(bad_second.code, StatusCode::INTERNAL);
  EXPECT_EQ(bad_second.message, prefix + "invalid wire type value: 7");

  const CallResult compressed =
      client->call("/pelorine.VPN/SystemPid", {""}, CallOptions{.token = token, .gzip = true});
  EXPECT_EQ(compressed.code, StatusCode::UNIMPLEMENTED) << compressed.message;
  EXPECT_TRUE(compressed.responses.empty());
}

TEST_F(ControlServerTest, PongStreamCarriesSixtyPongsThenEnds) {
  // No pause between pongs; at the default of 60 seconds the test would take an hour.
  start(ServerOptions{.pong_interval = std::chrono::milliseconds(0)});
  const CallResult result = call("/pelorine.VPN/SystemPong");
  EXPECT_EQ(result.code, StatusCode::OK) << result.message;
  ASSERT_EQ(result.responses.size(), 60u);
  for (std::size_t i = 0; i < result.responses.size(); ++i) {
    const proto::Response pong = response_of(result.responses[i]);
    EXPECT_EQ(pong.command, "system-pong");
    EXPECT_TRUE(pong.success);
    // Counting starts at 1, and "count" sorts before "pong".
    EXPECT_EQ(pong.payload, "{\"count\":" + std::to_string(i + 1) + ",\"pong\":true}");
  }
}

TEST_F(ControlServerTest, ACancelledCallEndsWhileItsStreamIsOpen) {
  start();
  testing::ControlStream stream(*client, "/pelorine.VPN/SystemPong", {""}, CallOptions{.token = token});
  // Waiting for the first pong makes sure the handler is running. With the default interval the
  // next one is a minute away, so the cancel meets an open stream.
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(response_of(*first).payload, "{\"count\":1,\"pong\":true}");
  stream.cancel();
  EXPECT_EQ(stream.finish().code, StatusCode::CANCELLED);
  EXPECT_EQ(call("/pelorine.VPN/SystemPid").code, StatusCode::OK) << "the server serves on";
}

TEST_F(ControlServerTest, ASecondServerCannotBindTheSamePort) {
  start();
  // Branding and port are enough here, since start fails at the bind and no call is served.
  VpnService second{.branding = std::make_shared<const Branding>(load_branding()), .port = server->port()};
  const auto started = ControlServer::start(second, {}, runtime.executor());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().description(),
            "Failed to bind the control server to 127.0.0.1:" + std::to_string(server->port()));
}

TEST_F(ControlServerTest, StoppingTheServerEndsOpenStreams) {
  start();
  testing::ControlStream stream(*client, "/pelorine.VPN/SystemPong", {""}, CallOptions{.token = token});
  ASSERT_TRUE(stream.next());
  // Runs the destructor, which cancels the open call instead of waiting for the remaining pongs.
  server.reset();
  EXPECT_FALSE(stream.next());
  EXPECT_NE(stream.finish().code, StatusCode::OK);
}

}  // namespace
}  // namespace halvane::daemon
