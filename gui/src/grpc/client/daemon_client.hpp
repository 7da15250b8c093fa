#pragma once
// The GUI program's client of the daemon's control service `pelorine.VPN`: one gRPC channel to
// the daemon on the local host, the auth token sent with every request, and the stream of
// `Response` messages that every method answers with.

#include <grpcpp/support/status_code_enum.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "proto/codec.hpp"
#include "proto/messages.hpp"
#include "proto/methods.hpp"

namespace halvane::gui {

class AppState;

// A call that failed, as the gRPC client reports it.
struct CallStatus {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;
  std::string details;                                        // the status details, raw
  std::vector<std::pair<std::string, std::string>> metadata;  // the response metadata
};

template <class T>
using CallResult = std::expected<T, CallStatus>;

// "status: <code name>, message: "<message>", details: ..., metadata: ...".
std::string status_to_text(const CallStatus& status);
// "Unauthenticated", "Unavailable", "Internal", ...
std::string_view status_code_name(grpc::StatusCode code);

// A request ready to send: the encoded message and the "authorization" entry, if any.
struct OutgoingRequest {
  std::string message;
  std::optional<std::string> authorization;
};

// True when the token may travel as metadata: not empty, and no control character but tab.
bool token_is_sendable(std::string_view token);

// The request with the token as its "authorization" metadata, unchanged, when it is sendable;
// otherwise the request without metadata.
template <class Request>
OutgoingRequest authorized_request(const Request& request, std::string_view token) {
  OutgoingRequest out{proto::encode(request), std::nullopt};
  if (token_is_sendable(token)) out.authorization = std::string(token);
  return out;
}

// The answer stream of one call. Dropping it ends the call for the daemon as well.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  // The next encoded message; nullopt once the stream has ended.
  virtual asio::awaitable<CallResult<std::optional<std::string>>> next_message() = 0;
  // The next `Response`; a message that does not decode fails with status Internal.
  asio::awaitable<CallResult<std::optional<proto::Response>>> next();
};

// A handle on the channel to the daemon; copies of the shared pointer share one connection,
// and every call is one stream on it.
class DaemonClient {
 public:
  virtual ~DaemonClient() = default;
  // Sends the request to the method and waits until the daemon's answer begins; fails with the
  // daemon's refusal, a transport failure, or the expiry of the request time-out.
  virtual asio::awaitable<CallResult<std::unique_ptr<ResponseStream>>> open(proto::Method method,
                                                                            OutgoingRequest request) = 0;
};

struct ChannelSettings {
  std::string endpoint;  // "127.0.0.1:<port>"
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{60000};
  // Whether the listener on the endpoint is the daemon; asked after connecting and before every
  // call that may open a new connection, so nothing is sent to another process. None: every
  // listener is trusted.
  std::function<Status()> verify_listener;
};

inline constexpr std::uint16_t kDaemonPort = 33820;

// The daemon's port: 33820, or HALVANE_GRPC_PORT when it holds a port number (a test setting,
// read as the daemon reads it).
std::uint16_t daemon_port_from_environment();
// The channel to the daemon's port on 127.0.0.1 with the link's time-outs, sending only to a
// listener that runs the daemon's executable from the product folder under the daemon's account
// (check_daemon_listener).
ChannelSettings daemon_channel_settings();

// Opens a channel of its own (a connection no other channel shares) and waits until it is
// connected; fails when the connection is refused or not made within the connect time-out, or
// when the listener is not the daemon, or at once when a stop is requested on `stop` (the
// runtime's, so that a listener that never answers cannot hold up the program's end).
// The wait runs on `blocking`.
asio::awaitable<Result<std::shared_ptr<DaemonClient>>> connect_daemon(ChannelSettings settings,
                                                                      asio::thread_pool& blocking,
                                                                      std::stop_token stop = {});

// A copy of the daemon client and of the auth token text, taken from AppState's slot.
struct ClientCopy {
  std::shared_ptr<DaemonClient> client;
  std::string token;
};

// Fails with "gRPC client not initialized" while the slot holds no client.
asio::awaitable<Result<ClientCopy>> get_client(AppState& state);

}  // namespace halvane::gui
