#include "ipc/vpn_service.hpp"

namespace halvane::daemon {

Result<VpnService> create_vpn_service(std::uint16_t port, std::shared_ptr<const Branding> branding) {
  auto token = generate_auth_token();
  if (!token) return std::unexpected(token.error());
  return VpnService{.auth_token = *token, .branding = std::move(branding), .port = port};
}

}  // namespace halvane::daemon
