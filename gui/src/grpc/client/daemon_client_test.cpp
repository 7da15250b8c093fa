/*
 * Tests the parts of the client that need no running daemon, from the token filter and the status
 * text to a stopped connect. run drives one awaitable to its end on an io_context of its own, and
 * RawStream feeds ResponseStream::next with prepared bytes in place of a gRPC call. The connect
 * test instead opens a real socket and uses the runtime with its blocking pool. The port test
 * changes the environment of the whole process and unsets the variable again.
 */
#include "grpc/client/daemon_client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <thread>

#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "state/app_state.hpp"

namespace halvane::gui {
namespace {

using namespace std::string_literals;

// Holds `out` by reference, so the optional must outlive the coroutine; in run it does, since
// io.run() returns only after the task is through.
template <class T>
asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(io, store(std::move(task), result), asio::detached);
  io.run();
  return std::move(*result);
}

// Hands out its messages in order, then nullopt as the end of the stream. It never fails itself,
// so a failure seen through next() comes from the decoding.
class RawStream final : public ResponseStream {
 public:
  explicit RawStream(std::deque<std::string> messages) : messages_(std::move(messages)) {}
  asio::awaitable<CallResult<std::optional<std::string>>> next_message() override {
    if (messages_.empty()) co_return std::nullopt;
    std::string next = std::move(messages_.front());
    messages_.pop_front();
    co_return next;
  }

 private:
  std::deque<std::string> messages_;
};

TEST(AuthorizedRequest, SendsTheTokenUnchangedOnlyWithoutControlCharacters) {
  // The s suffix keeps the NUL inside its token; a plain literal would stop before it and leave
  // "nul", which is sendable.
  struct Case {
    std::string token;
    bool sent;
  } cases[] = {
      {"0a1b", true},        {" Bearer 0A1B ", true},  // no trimming, no scheme handling
      {"tab\tinside", true}, {"t\xc3\xb6ken", true},   // non-ASCII does not prevent sending
      {"", false},           {"line\nfeed", false},   {"nul\0"s, false}, {"del\x7f", false},
  };
  for (const auto& c : cases) {
    OutgoingRequest request = authorized_request(proto::EmptyRequest{}, c.token);
    EXPECT_EQ(request.authorization, c.sent ? std::optional(c.token) : std::nullopt) << c.token;
  }
  // The token travels beside the message: the encoded bytes are the same as without it.
  EXPECT_EQ(authorized_request(proto::Response{.command = "c"}, "t").message,
            proto::encode(proto::Response{.command = "c"}));
}

TEST(StatusToText, NamesTheCodeAndQuotesMessageDetailsAndMetadata) {
  EXPECT_EQ(status_to_text({grpc::StatusCode::UNAUTHENTICATED, "Invalid auth token", "", {}}),
            "status: Unauthenticated, message: \"Invalid auth token\", details: \"\", metadata: {}");
  EXPECT_EQ(status_to_text({grpc::StatusCode::UNAVAILABLE, "say \"hi\"\n", "\x01", {{"a", "b"}, {"c", "d"}}}),
            "status: Unavailable, message: \"say \\\"hi\\\"\\n\", details: \"\\u{1}\", "
            "metadata: {\"a\": \"b\", \"c\": \"d\"}");
}

// A tag byte is the field number times 8 plus the wire type: 0x48 is field 9 as a varint, 0x12 is
// field 2 as length-delimited data. The 0x0b after the second 0x0a announces the 11 bytes of
// "system-pong".
TEST(ResponseStream, DecodesResponsesAndFailsUndecodableOnesAsInternal) {
  // Field 9 (unknown, a varint) is skipped; a later "command" wins.
  RawStream good({"\x0a\x01x\x48\x05\x0a\x0bsystem-pong\x10\x01"s});
  auto response = run(good.next());
  ASSERT_TRUE(response && *response);
  EXPECT_EQ(**response, (proto::Response{.command = "system-pong", .success = true}));
  // The queue is empty now, so the call succeeds with an empty optional, which is how the end
  // differs from a failure.
  auto end = run(good.next());
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());

  // Field 2 ("success") with the wire type of a text.
  RawStream bad({"\x12\x01x"s});
  auto failed = run(bad.next());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, grpc::StatusCode::INTERNAL);
  EXPECT_TRUE(failed.error().message.starts_with("failed to decode Protobuf message: Response.success: "))
      << failed.error().message;
}

TEST(GetClient, FailsUntilTheSlotHoldsAClient) {
  AppState state;
  auto copy = [&] { return run(get_client(state)); };
  EXPECT_EQ(copy().error().to_string(), "gRPC client not initialized");
  *state.client_slot.try_lock().value() = DaemonClientPair{"", nullptr};
  // A pair whose client is null counts as no client, just like the slot that was never filled.
  EXPECT_EQ(copy().error().to_string(), "gRPC client not initialized");
}

TEST(DaemonPort, TheEnvironmentMovesItOnlyToAPortNumber) {
  // The whole value must be a number from 1 to 65535. "12ab" parses as 12 but leaves "ab" over, so
  // it falls back to the default like the empty text.
  struct Case {
    const char* value;
    std::uint16_t port;
  } cases[] = {{nullptr, 33820}, {"40000", 40000}, {"0", 33820},
               {"65536", 33820}, {"12ab", 33820},  {"", 33820}};
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("HALVANE_GRPC_PORT", c.value, 1);
    else
      ::unsetenv("HALVANE_GRPC_PORT");
    EXPECT_EQ(daemon_port_from_environment(), c.port) << (c.value ? c.value : "unset");
  }
  ::unsetenv("HALVANE_GRPC_PORT");
  EXPECT_EQ(daemon_channel_settings().endpoint, "127.0.0.1:33820");
}

// A listener that takes the connection and never answers keeps the connect waiting until its
// time-out; a stop (the runtime's, at the program's end) ends the wait at once.
TEST(ConnectDaemon, AStopEndsTheWaitForAListenerThatNeverAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one; getsockname below reads it back for the endpoint.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Nothing calls accept: the system completes the TCP handshake from the backlog, but no HTTP/2
  // answer follows, so the channel does not become ready.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The 60 seconds exceed the 30 allowed after the stop, so an expired connect time-out cannot
  // pass for a working stop.
  ChannelSettings settings{.endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                           .connect_timeout = std::chrono::seconds(60)};

  async::Runtime runtime(async::RuntimeOptions{1, 2});
  std::stop_source stop;
  // block_on holds its thread until the connect ends, so it runs on another one and leaves this
  // thread free to request the stop.
  auto connecting = std::async(std::launch::async, [&] {
    return runtime.block_on(connect_daemon(settings, runtime.blocking_pool(), stop.get_token()));
  });
  EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the connect did not wait for the listener";
  stop.request_stop();
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the stop did not end the wait";
  auto client = connecting.get();
  ASSERT_FALSE(client);
  // The text tells the stop apart from a refused or timed-out connect, which fail with other
  // words.
  EXPECT_EQ(client.error().to_string(), "transport error: the program is ending");
  ::close(listener);
}

}  // namespace
}  // namespace halvane::gui
