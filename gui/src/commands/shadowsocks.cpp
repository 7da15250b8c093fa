/*
 * Passes Shadowsocks start, stop and status requests to the daemon and turns its answers into JSON
 * for the page. Start and stop open a daemon call and let the first decision on its stream settle
 * the outcome. Start marks the protocol active before it calls and clears it when the daemon
 * reports an error or the stream ends undecided. Stop clears it only once no error has been
 * decided.
 */
#include "commands/shadowsocks.hpp"

#include <array>
#include <charconv>

#include "commands/record_reader.hpp"
#include "grpc/client/daemon_calls.hpp"
#include "grpc/client/start_streams.hpp"

namespace halvane::gui {
namespace {

constexpr std::int32_t kDefaultPort = 1080;

struct ShadowSocksConfig {
  std::optional<std::string> config;
};

// The position in this table is the index that the decoder passes to text().
const std::array<RecordField, 1> kFields{{{"config", {"config"}}}};

}  // namespace

template <>
Result<ShadowSocksConfig> decode_arg<ShadowSocksConfig>(const Json& value) {
  auto record = RecordReader::read(value, "ShadowSocksConfig", kFields);
  if (!record) return std::unexpected(std::move(record.error()));
  auto text = record->text(0);
  if (!text) return std::unexpected(std::move(text.error()));
  return ShadowSocksConfig{std::move(*text)};
}

// from_chars takes no leading plus, so one is removed first; the digit check then turns away "-5"
// and "+-5". "+8388" gives 8388, while "8388 " (text left over), "70000" (out of range) and a
// number too large for 64 bits all give 1080.
std::int32_t shadowsocks_port(std::string_view payload) {
  std::string_view digits = payload;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return kDefaultPort;
  std::int64_t port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
    return kDefaultPort;
  return static_cast<std::int32_t>(port);
}

asio::awaitable<Result<Json>> shadowsocks_start(webshell::AppHandle app, Args args) {
  auto config = args.required<ShadowSocksConfig>("config");
  if (!config) co_return std::unexpected(std::move(config.error()));
  AppState& state = app_state(app);
  state.set_active_protocol(VpnProtocol::Shadowsocks);
  proto::ShadowsocksStartRequest request{.config = config->config.value_or("")};
  // The result has two layers: the outer error is passed on as it is, the inner one is a daemon
  // status that is turned into text.
  auto call = co_await call_daemon(state, proto::Method::ShadowsocksStart, std::move(request));
  if (!call) co_return std::unexpected(std::move(call.error()));
  if (!*call) {
    state.set_active_protocol(VpnProtocol::None);
    co_return fail(status_to_text(call->error()));
  }
  auto decided = co_await first_decision(***call);
  // An empty decision means the stream closed before success or error, which start counts as
  // failure.
  if (!decided || decided->error) {
    state.set_active_protocol(VpnProtocol::None);
    co_return fail(decided ? decided->message : "Stream ended without success");
  }
  Json reply = Json::object();
  reply["port"] = shadowsocks_port(decided->payload);
  co_return reply;
}

asio::awaitable<Result<Json>> shadowsocks_stop(webshell::AppHandle app, Args) {
  AppState& state = app_state(app);
  auto call = co_await call_daemon(state, proto::Method::ShadowsocksStop, proto::EmptyRequest{});
  if (!call) co_return std::unexpected(std::move(call.error()));
  // A daemon error is reported inside a normal reply, as an unsuccessful VpnResult, and the active
  // protocol stays as it was.
  if (!*call) co_return serialize_vpn_result(VpnResult{false, status_to_text(call->error())});
  auto decided = co_await first_decision(***call);
  // Unlike in start, a stream that ends without a decision counts as success here.
  if (decided && decided->error) co_return serialize_vpn_result(VpnResult{false, decided->message});
  state.set_active_protocol(VpnProtocol::None);
  co_return serialize_vpn_result(VpnResult{true, std::nullopt});
}

asio::awaitable<Result<Json>> shadowsocks_status(webshell::AppHandle app, Args) {
  return vpn_status_reply(app_state(app), proto::Method::ShadowsocksStatus);
}

}  // namespace halvane::gui
