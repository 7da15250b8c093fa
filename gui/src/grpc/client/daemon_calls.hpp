#pragma once
// What every command that calls the daemon shares: taking the client and making one call, finding
// the Response that decides a stream, and the status query of the three engines.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>

#include "grpc/client/daemon_client.hpp"
#include "state/app_state.hpp"
#include "webshell/ipc.hpp"

namespace halvane::gui {

using webshell::Json;

// An opened answer stream, or the call's failure status.
using OpenedCall = CallResult<std::unique_ptr<ResponseStream>>;

// get_client, then the call with the token as authorization. The outer error is the missing
// client ("gRPC client not initialized"); the inner one the call's failure.
template <class Request>
asio::awaitable<Result<OpenedCall>> call_daemon(AppState& state, proto::Method method, Request request) {
  auto client = co_await get_client(state);
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return co_await client->client->open(method, authorized_request(request, client->token));
}

// The first Response with `error` set, or else with `success` set; Responses with neither are
// passed over. Nothing when the stream ends or a read fails first.
asio::awaitable<std::optional<proto::Response>> first_decision(ResponseStream& stream);

// The reply of the status commands: the daemon's payload text, passed on unparsed.
struct VpnStatusResult {
  bool success = false;
  std::string payload;
};
// {"success": ..., "payload": ...} in this order.
Json serialize_vpn_status_result(const VpnStatusResult& result);

// The status method's answer: {true, payload} or {false, the daemon's message}, {false, the call's
// status text}, {false, "Stream ended without response"}; the error is the missing client.
asio::awaitable<Result<VpnStatusResult>> query_vpn_status(AppState& state, proto::Method method);
// The status commands' reply: `query_vpn_status`, serialized.
asio::awaitable<Result<Json>> vpn_status_reply(AppState& state, proto::Method method);

}  // namespace halvane::gui
