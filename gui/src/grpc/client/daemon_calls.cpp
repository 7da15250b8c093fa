/*
 * Reads a daemon call's answer stream up to the Response that decides it, and folds the outcomes
 * of the status query, a failed call among them, into one success flag and text for the JSON
 * reply.
 */
#include "grpc/client/daemon_calls.hpp"

namespace halvane::gui {

asio::awaitable<std::optional<proto::Response>> first_decision(ResponseStream& stream) {
  for (;;) {
    auto next = co_await stream.next();
    // A failed read ends here like a normal end: its CallStatus is dropped, and query_vpn_status
    // reports both as "Stream ended without response".
    if (!next || !*next) co_return std::nullopt;
    if ((*next)->error || (*next)->success) co_return std::move(**next);
  }
}

Json serialize_vpn_status_result(const VpnStatusResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["payload"] = result.payload;
  return out;
}

asio::awaitable<Result<VpnStatusResult>> query_vpn_status(AppState& state, proto::Method method) {
  auto call = co_await call_daemon(state, method, proto::EmptyRequest{});
  if (!call) co_return std::unexpected(std::move(call.error()));
  if (!*call) co_return VpnStatusResult{false, status_to_text(call->error())};
  auto decided = co_await first_decision(***call);
  if (!decided) co_return VpnStatusResult{false, "Stream ended without response"};
  // A Response with both error and success set counts as a failure.
  if (decided->error) co_return VpnStatusResult{false, decided->message};
  co_return VpnStatusResult{true, decided->payload};
}

asio::awaitable<Result<Json>> vpn_status_reply(AppState& state, proto::Method method) {
  auto status = co_await query_vpn_status(state, method);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return serialize_vpn_status_result(*status);
}

}  // namespace halvane::gui
