#pragma once
// The kill-switch methods (enable, disable, status) and the Shadowsocks
// methods, which this daemon does not offer and answers at once.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "ipc/responses.hpp"
#include "ipc/vpn_service.hpp"
#include "proto/messages.hpp"

namespace halvane::daemon {

// "Too many extra_api_domains (max 50)" or "Domain name too long (max 253 chars)".
std::optional<std::string> kill_switch_request_limit_error(const proto::KillSwitchEnableRequest& request);

// The branding's API domains, then the request's extra ones not yet listed,
// and the server of the WireGuard tunnel, else of the OpenVPN one.
KillSwitchConfig kill_switch_request_config(const ServiceContext& context,
                                            const proto::KillSwitchEnableRequest& request);

// "killswitch-enable" with {"enabled":true,"vpn_server":...} or the error.
asio::awaitable<ResponseStream> kill_switch_enable(std::shared_ptr<const ServiceContext> context,
                                                   proto::KillSwitchEnableRequest request);
// "killswitch-disable" with {"enabled": false} or the error.
asio::awaitable<ResponseStream> kill_switch_disable(std::shared_ptr<const ServiceContext> context);
// "killswitch-status": whether the firewall answers, whether the kill switch
// is on, and then its server and tunnel interface.
asio::awaitable<ResponseStream> kill_switch_status(std::shared_ptr<const ServiceContext> context);

ResponseStream shadowsocks_start();
ResponseStream shadowsocks_stop();
ResponseStream shadowsocks_status();

}  // namespace halvane::daemon
