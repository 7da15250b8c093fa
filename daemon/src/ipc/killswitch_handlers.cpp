/*
 * Enabling and disabling return their stream at once and leave the work to a spawned task, which
 * sends one response when it is done. An enable request passes the limit check, becomes a config
 * built from the branding and the active tunnel, and is applied by the task under the manager's
 * operation lock. Status queries and the Shadowsocks calls answer with a ready stream and spawn
 * nothing.
 */
#include "ipc/killswitch_handlers.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <asio/this_coro.hpp>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/quote.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::killswitch";
// Each task sends a single response, so there is room for it even before the client reads.
constexpr std::size_t kStreamCapacity = 2;
// The error texts below spell out 50 and 253, so change them together with these limits.
constexpr std::size_t kExtraDomainLimit = 50;
constexpr std::size_t kDomainLengthLimit = 253;

// An unknown address becomes an explicit null, so the key stays in the payload.
json::SortedValue address_or_null(const std::optional<asio::ip::address>& address) {
  return address ? json::SortedValue(address->to_string()) : json::SortedValue(nullptr);
}

// Everything is taken by value, because the handler that spawned this task has usually returned
// before it finishes.
asio::awaitable<void> kill_switch_enable_task(KillSwitchConfig config,
                                              std::shared_ptr<KillSwitchManager> kill_switch,
                                              ResponseSender sender) {
  // Names are resolved before the lock is taken, so a slow lookup does not hold up other
  // operations that wait for it.
  auto resolving = kill_switch->resolve_api_domain_addresses(config.extra_api_domains);
  std::vector<asio::ip::address> api_ips = co_await std::move(resolving);
  // Copied now because config is moved away below, while the response still has to name the
  // server.
  const std::optional<asio::ip::address> server = config.vpn_server;
  Status enabled;
  {
    // The lock lives only in this block and is released before the response is sent, so a slow
    // client cannot hold it.
    auto locking = kill_switch->lock_operations();
    const KillSwitchManager::OperationLock lock = co_await std::move(locking);
    auto enabling = kill_switch->enable_kill_switch(lock, std::move(config), std::move(api_ips));
    enabled = co_await std::move(enabling);
  }
  proto::Response response =
      enabled
          ? make_success_response("killswitch-enable",
                                  payload_text({{"enabled", true}, {"vpn_server", address_or_null(server)}}))
          : make_error_response("killswitch-enable", enabled.error().description());
  // The result of the send is ignored: the switch has been handled whether or not the client is
  // still there to hear it.
  auto sending = sender.send(std::move(response));
  (void)co_await std::move(sending);
}

asio::awaitable<void> kill_switch_disable_task(std::shared_ptr<KillSwitchManager> kill_switch,
                                               ResponseSender sender) {
  auto disabling = kill_switch->disable_kill_switch();
  const Status disabled = co_await std::move(disabling);
  proto::Response response = disabled
                                 ? make_success_response("killswitch-disable", "{\"enabled\": false}")
                                 : make_error_response("killswitch-disable", disabled.error().description());
  auto sending = sender.send(std::move(response));
  (void)co_await std::move(sending);
}

// An empty list gives "[]". Each text is quoted on its own, so a comma inside a name cannot be
// taken for a separator in the log.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const std::string& text : texts) quoted.push_back(quote_text(text));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

// Exactly 50 domains of 253 bytes pass; 51 domains or 254 bytes do not. Repeated names count too,
// since duplicates are dropped only later.
std::optional<std::string> kill_switch_request_limit_error(const proto::KillSwitchEnableRequest& request) {
  if (request.extra_api_domains.size() > kExtraDomainLimit) return "Too many extra_api_domains (max 50)";
  for (const std::string& domain : request.extra_api_domains) {
    if (domain.size() > kDomainLengthLimit) return "Domain name too long (max 253 chars)";
  }
  return std::nullopt;
}

// Brand domains come first, then the request's new ones in their order. The comparison is exact,
// so "Api" and "api" would both stay.
KillSwitchConfig kill_switch_request_config(const ServiceContext& context,
                                            const proto::KillSwitchEnableRequest& request) {
  std::vector<std::string> domains = context.branding->api_domains;
  for (const std::string& domain : request.extra_api_domains) {
    if (std::find(domains.begin(), domains.end(), domain) == domains.end()) domains.push_back(domain);
  }
  // WireGuard takes precedence: OpenVPN is asked only when WireGuard has no target.
  std::optional<VpnServerTarget> target = wireguard_kill_switch_target(*context.wireguard);
  if (!target) target = openvpn_kill_switch_target(*context.openvpn);
  if (!target) {
    log::info(kTarget, "No active VPN — kill switch will block all traffic");
    return kill_switch_config_without_vpn(std::move(domains), request.allow_lan);
  }
  log::info(kTarget, "Active VPN detected: {}:{} ({})", target->server_ip.to_string(), target->server_port,
            protocol_name(target->protocol));
  return kill_switch_config_for(std::move(domains), request.allow_lan, *target);
}

asio::awaitable<ResponseStream> kill_switch_enable(std::shared_ptr<const ServiceContext> context,
                                                   proto::KillSwitchEnableRequest request) {
  // Checked first, so an oversized list is neither logged nor resolved.
  if (auto error = kill_switch_request_limit_error(request))
    co_return single_response_stream(make_error_response("killswitch-enable", std::move(*error)));
  log::info(kTarget, "Kill switch enable request: allow_lan={} extra_api_domains={}", request.allow_lan,
            quoted_list(request.extra_api_domains));
  // The tunnel is looked up here, before the task is spawned, so the config reflects the moment of
  // the request.
  KillSwitchConfig config = kill_switch_request_config(*context, request);
  auto [sender, stream] = ResponseChannel::bounded(kStreamCapacity);
  async::spawn(co_await asio::this_coro::executor,
               kill_switch_enable_task(std::move(config), context->kill_switch, std::move(sender)),
               "kill switch enable");
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  co_return std::move(stream);
}

asio::awaitable<ResponseStream> kill_switch_disable(std::shared_ptr<const ServiceContext> context) {
  log::info(kTarget, "Kill switch disable request");
  auto [sender, stream] = ResponseChannel::bounded(kStreamCapacity);
  async::spawn(co_await asio::this_coro::executor,
               kill_switch_disable_task(context->kill_switch, std::move(sender)), "kill switch disable");
  co_return std::move(stream);
}

asio::awaitable<ResponseStream> kill_switch_status(std::shared_ptr<const ServiceContext> context) {
  log::debug(kTarget, "Kill switch status request");
  // The status is taken as one copy before the wait below, so all the fields reported come from
  // the same reading.
  const KillSwitchStatus status = context->kill_switch->read_kill_switch_status();
  auto asking = context->kill_switch->firewall_available();
  const bool available = co_await std::move(asking);
  json::SortedValue payload{{"available", available}, {"enabled", status.enabled}};
  // A disabled switch reports two keys, an enabled one four, with null for a server or interface
  // that is not known.
  if (status.enabled) {
    payload["vpn_server"] = address_or_null(status.vpn_server);
    payload["vpn_interface"] =
        status.vpn_interface ? json::SortedValue(*status.vpn_interface) : json::SortedValue(nullptr);
  }
  co_return single_response_stream(make_success_response("killswitch-status", payload_text(payload)));
}

// The refusal travels as an ordinary error response in the stream, so the client reads it like any
// other answer.
ResponseStream shadowsocks_start() {
  return single_response_stream(make_error_response("shadowsocks-start", "ShadowSocks not yet implemented"));
}

ResponseStream shadowsocks_stop() {
  return single_response_stream(make_error_response("shadowsocks-stop", "ShadowSocks not yet implemented"));
}

// This one is a success, since "not running" is a true answer even without an implementation.
ResponseStream shadowsocks_status() {
  return single_response_stream(make_success_response("shadowsocks-status", "{\"running\": false}"));
}

}  // namespace halvane::daemon
