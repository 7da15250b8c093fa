/*
 * Turns configured host names into the addresses that a firewall allow-list can use. Each name is
 * checked first, so a rejected one never reaches the resolver; the answers are then filtered, and
 * a second step flattens the results into one list. Until that step they stay grouped by domain,
 * so a caller can fill in a failed entry beforehand.
 */
#include "network/killswitch/api_domains.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLogTarget = "halvane_daemon::network::killswitch";
constexpr std::uint16_t kApiPort = 443;

bool is_loopback_or_link_local(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254);
  }
  const auto v6 = address.to_v6();
  return v6.is_loopback() || v6.is_link_local();
}

}  // namespace

bool is_valid_api_domain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  if (std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return false;
  if (name.find(':') != std::string_view::npos) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  };
  if (!std::all_of(name.begin(), name.end(), allowed)) return false;
  // A single label such as localhost fails here. Outer dots and empty labels are already refused,
  // so one dot proves two non-empty labels.
  return name.find('.') != std::string_view::npos;
}

std::vector<DomainAddresses> resolve_api_domains(const std::vector<std::string>& domains,
                                                 const HostResolver& resolver) {
  std::vector<DomainAddresses> resolved;
  for (const std::string& domain : domains) {
    if (!is_valid_api_domain(domain)) {
      log::warn(kLogTarget, "Rejecting invalid API domain: {}", domain);
      continue;
    }
    auto answer = resolver(domain, kApiPort);
    if (!answer) {
      log::warn(kLogTarget, "Failed to resolve API domain {}: {}", domain, answer.error().to_string());
      // A failed lookup keeps an entry without addresses, while an invalid name leaves no entry.
      // The caller can thus tell a failure from an answer whose addresses were all filtered out,
      // which gives an empty list.
      resolved.push_back({domain, std::nullopt});
      continue;
    }
    std::vector<asio::ip::address> usable;
    for (const asio::ip::address& address : *answer) {
      if (is_loopback_or_link_local(address)) {
        log::warn(kLogTarget, "Filtering loopback/link-local IP {} from domain {}", address.to_string(),
                  domain);
        continue;
      }
      usable.push_back(address);
    }
    resolved.push_back({domain, std::move(usable)});
  }
  return resolved;
}

std::vector<asio::ip::address> distinct_addresses(const std::vector<DomainAddresses>& resolved) {
  std::vector<asio::ip::address> addresses;
  for (const DomainAddresses& entry : resolved) {
    if (!entry.addresses) continue;
    for (const asio::ip::address& address : *entry.addresses) {
      // The linear search keeps the order of first appearance: the lists A, B and B, C give A, B,
      // C.
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
        addresses.push_back(address);
    }
  }
  return addresses;
}

}  // namespace halvane::daemon
