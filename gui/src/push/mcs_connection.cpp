/*
 * Opens one TLS connection to the push service and turns its byte stream into frames. open() puts
 * a time limit around open_now(), which resolves the host, connects, sends the login and judges
 * the answer; only then does the caller get the connection. Received bytes gather in buffer_,
 * which fill() extends and read_frame() empties frame by frame, so whatever arrives behind the
 * login answer is kept for the next read.
 */
#include "push/mcs_connection.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <openssl/ssl.h>


namespace halvane::gui::push {

namespace {

// Awaited operations return their error code in a tuple instead of throwing, so each failure can
// become a result that names its step.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Given trust anchors replace the system's roots and are not added to them: with a PEM text set, a
// certificate from a public authority outside it is refused.
Result<asio::ssl::context> tls_context(const McsConnection::Endpoint& endpoint) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  asio::error_code error;
  context.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1,
                      error);
  if (endpoint.trust_anchors.empty()) {
    context.set_default_verify_paths(error);
  } else {
    context.add_certificate_authority(asio::buffer(endpoint.trust_anchors), error);
  }
  if (error) return fail("the trust anchors are not usable", error.message());
  context.set_verify_mode(asio::ssl::verify_peer, error);
  // A valid chain alone would also admit a certificate issued for some other host; this ties it to
  // the one being connected to.
  context.set_verify_callback(asio::ssl::host_name_verification(endpoint.host), error);
  if (error) return fail("TLS set-up failed", error.message());
  return context;
}

bool is_ip_address(const std::string& host) {
  asio::error_code error;
  (void)asio::ip::make_address(host, error);
  return !error;
}

}  // namespace

// The stream is built from context_, so context_ must stay declared before stream_; members are
// initialised in the order of their declaration.
McsConnection::McsConnection(asio::ssl::context context, const asio::any_io_executor& executor)
    : context_(std::move(context)), stream_(executor, context_) {
  buffer_.reserve(1024);
}

// Has no time limit of its own. The local shared pointer owns the socket, so a return at any
// failed step also drops the connection.
asio::awaitable<Result<std::shared_ptr<McsConnection>>> McsConnection::open_now(Endpoint endpoint, LoginFields login) {
  auto context = tls_context(endpoint);
  if (!context) co_return std::unexpected(context.error());
  auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_shared<McsConnection>(std::move(*context), executor);
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, addresses] =
      co_await resolver.async_resolve(endpoint.host, std::to_string(endpoint.port), kAsTuple);
  if (resolve_error) co_return fail("name resolution failed", resolve_error.message());
  auto opened = co_await connection->connect(endpoint, addresses);
  if (!opened) co_return std::unexpected(opened.error());
  // The version byte goes out once, ahead of the first frame and outside it, in the same write as
  // the login.
  std::string hello(1, static_cast<char>(kMcsVersion));
  hello += frame(kLoginRequestTag, login_request(login));
  if (auto written = co_await connection->write(std::move(hello)); !written) {
    co_return fail("writing the login failed", written.error());
  }
  auto answered = co_await connection->read_login_answer();
  if (!answered) co_return std::unexpected(answered.error());
  co_return connection;
}

asio::awaitable<Status> McsConnection::connect(const Endpoint& endpoint,
                                               const asio::ip::tcp::resolver::results_type& addresses) {
  auto [connect_error, address] = co_await asio::async_connect(stream_.lowest_layer(), addresses, kAsTuple);
  if (connect_error) co_return fail("TCP connection failed", connect_error.message());
  // The server name extension is defined for host names only, so an IP address is not sent. It has
  // to be set before the handshake, which carries it to the server.
  if (!is_ip_address(endpoint.host)) SSL_set_tlsext_host_name(stream_.native_handle(), endpoint.host.c_str());
  auto [handshake_error] = co_await stream_.async_handshake(asio::ssl::stream_base::client, kAsTuple);
  if (handshake_error) co_return fail("TLS handshake failed", handshake_error.message());
  co_return Status{};
}

asio::awaitable<Status> McsConnection::read_login_answer() {
  // One read may bring the version byte together with part or all of the answer. Only the one byte
  // is removed, and read_frame() takes the rest from the buffer.
  while (buffer_.empty()) {
    if (auto filled = co_await fill(); !filled) co_return fail("reading the protocol version failed", filled.error());
  }
  buffer_.erase(0, 1);  // the service's protocol version, whichever it is
  auto answer = co_await read_frame();
  if (!answer) co_return fail("reading the login answer failed", answer.error());
  if (answer->tag != kLoginResponseTag) {
    co_return fail("the service did not answer the login", "frame tag " + std::to_string(answer->tag));
  }
  co_return check_login_response(answer->payload);
}

asio::awaitable<Result<std::shared_ptr<McsConnection>>> McsConnection::open(Endpoint endpoint, LoginFields login,
                                                                            async::Clock& clock,
                                                                            async::Clock::Duration limit) {
  // Made apart from the co_await: g++ 12 destroys the arguments of a call inside one twice.
  auto opening = open_now(std::move(endpoint), std::move(login));
  // The outer result tells whether the limit passed, the inner one how the opening went, so a
  // refused login keeps its own error text.
  auto opened = co_await clock.timeout(limit, std::move(opening));
  if (!opened) co_return fail("timed out");
  co_return std::move(*opened);
}

asio::awaitable<Status> McsConnection::fill() {
  char chunk[4096];
  auto [error, count] = co_await stream_.async_read_some(asio::buffer(chunk), kAsTuple);
  // Bytes that came along with an error are kept before the error is looked at.
  if (count > 0) buffer_.append(chunk, count);
  // A peer that closes TCP without the TLS closing message gives stream_truncated; both count as
  // the connection's end.
  if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
    ended_ = true;
    co_return fail("the service ended the connection");
  }
  if (error) co_return fail("read failed", error.message());
  co_return Status{};
}

asio::awaitable<Result<McsFrame>> McsConnection::read_frame() {
  while (true) {
    // The buffer is tried before the socket: one read can bring several frames, and waiting for
    // more bytes would hold back a frame that is already complete.
    auto frame = take_frame(buffer_);
    if (!frame) co_return std::unexpected(frame.error());
    if (*frame) co_return std::move(**frame);
    if (auto filled = co_await fill(); !filled) co_return std::unexpected(filled.error());
  }
}

// Takes the bytes by value, so that they live in the coroutine until the whole of them is written.
asio::awaitable<Status> McsConnection::write(std::string bytes) {
  auto [error, count] = co_await asio::async_write(stream_, asio::buffer(bytes), kAsTuple);
  if (error) co_return fail("write failed", error.message());
  co_return Status{};
}

void McsConnection::close() {
  asio::error_code ignored;
  stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.lowest_layer().close(ignored);
}

}  // namespace halvane::gui::push
