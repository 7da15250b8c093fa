/*
 * Sends kill-switch requests to the daemon and copies its answers into AppState and back to the
 * page. Switching on and off share one template, which waits for the first decisive message of the
 * reply stream and touches the flag and the event only on success. The status query takes the same
 * path but parses the payload, and sets the flag without an event.
 */
#include "commands/killswitch.hpp"

#include "base/json.hpp"
#include "grpc/client/daemon_calls.hpp"
#include "grpc/client/start_streams.hpp"

namespace halvane::gui {
namespace {

// Sends the request and, on the daemon's success, sets the flag and tells the page.
template <class Request>
asio::awaitable<Result<Json>> switch_kill_switch(webshell::AppHandle app, proto::Method method, Request request,
                                                 bool enabled) {
  AppState& state = app_state(app);
  // The result has two layers: an outer error fails the command itself, while an inner one is the
  // daemon's refusal and becomes a VpnResult with success false.
  auto call = co_await call_daemon(state, method, std::move(request));
  if (!call) co_return std::unexpected(std::move(call.error()));
  if (!*call) co_return serialize_vpn_result(VpnResult{false, status_to_text(call->error())});
  auto decided = co_await first_decision(***call);
  if (!decided) co_return serialize_vpn_result(VpnResult{false, "Stream ended without success"});
  if (decided->error) co_return serialize_vpn_result(VpnResult{false, decided->message});
  // Every failure has returned by now, so a refused switch leaves the flag at its earlier value.
  state.set_kill_switch_enabled(enabled);
  (void)app.emit(kKillSwitchStateEvent, Json(enabled));
  co_return serialize_vpn_result(VpnResult{true, std::nullopt});
}

}  // namespace

Result<KillSwitchStatusResult> parse_kill_switch_status(std::string_view payload) {
  auto object = json::read_object(payload);
  if (!object) return std::unexpected(std::move(object.error()));
  auto enabled = object->get<bool>("enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  // Two layers again: the outer error is a bad "allow_lan", the inner optional an absent one.
  // {"enabled":true} thus gives allow_lan false.
  auto allow_lan = object->get_optional<bool>("allow_lan");
  if (!allow_lan) return std::unexpected(std::move(allow_lan.error()));
  return KillSwitchStatusResult{*enabled, allow_lan->value_or(false)};
}

// Both arguments are checked before the daemon is called, so a bad one has no effect there.
asio::awaitable<Result<Json>> kill_switch_enable(webshell::AppHandle app, Args args) {
  auto allow_lan = args.required<bool>("allowLan");
  if (!allow_lan) co_return std::unexpected(std::move(allow_lan.error()));
  auto domains = args.required<std::vector<std::string>>("extraApiDomains");
  if (!domains) co_return std::unexpected(std::move(domains.error()));
  // Requests are built before the co_await: GCC 12 mis-compiles braced temporaries inside one.
  proto::KillSwitchEnableRequest request{.allow_lan = *allow_lan, .extra_api_domains = std::move(*domains)};
  co_return co_await switch_kill_switch(app, proto::Method::KillSwitchEnable, std::move(request), true);
}

asio::awaitable<Result<Json>> kill_switch_disable(webshell::AppHandle app, Args) {
  co_return co_await switch_kill_switch(app, proto::Method::KillSwitchDisable, proto::EmptyRequest{}, false);
}

asio::awaitable<Result<Json>> kill_switch_status(webshell::AppHandle app, Args) {
  AppState& state = app_state(app);
  auto call = co_await call_daemon(state, proto::Method::KillSwitchStatus, proto::EmptyRequest{});
  if (!call) co_return std::unexpected(std::move(call.error()));
  // The reply has no field for a failure, so refusals are command errors here and not a VpnResult.
  if (!*call) co_return fail(status_to_text(call->error()));
  auto decided = co_await first_decision(***call);
  if (!decided) co_return fail("Stream ended without response");
  if (decided->error) co_return fail(decided->message);
  auto status = parse_kill_switch_status(decided->payload);
  if (!status) co_return std::unexpected(std::move(status.error()));
  // Set only after a full parse; an unreadable payload keeps the old flag.
  state.set_kill_switch_enabled(status->enabled);
  Json reply = Json::object();
  reply["enabled"] = status->enabled;
  reply["allow_lan"] = status->allow_lan;
  co_return reply;
}

}  // namespace halvane::gui
