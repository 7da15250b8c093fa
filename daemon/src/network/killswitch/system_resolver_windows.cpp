/*
 * Provides the host resolver for Windows, built on getaddrinfo. Each call makes sure that Windows
 * Sockets is started, looks the host up and copies the IPv4 and IPv6 results into asio addresses
 * in the order of the system's list. A failed start or look-up comes back as an error.
 */
#include "network/killswitch/api_domains.hpp"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <cstring>

namespace halvane::daemon {
namespace {

// Windows Sockets must be started once in the process before a name lookup.
bool winsock_started() {
  // A static local is initialised once even when threads arrive together, and a failed start is
  // remembered, not retried.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

HostResolver system_host_resolver() {
  return [](const std::string& host, std::uint16_t port) -> Result<std::vector<asio::ip::address>> {
    if (!winsock_started()) return fail("Windows Sockets could not be started");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
      return fail(::gai_strerrorA(rc));
    }
    std::vector<asio::ip::address> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        asio::ip::address_v4::bytes_type bytes;
        // Both sides hold the bytes in network order, so a plain copy needs no swapping.
        std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
        addresses.emplace_back(asio::ip::address_v4(bytes));
      } else if (entry->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        // The scope id keeps the interface of a link-local address, which is ambiguous without it.
        addresses.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
      }
    }
    ::freeaddrinfo(list);
    return addresses;
  };
}

}  // namespace halvane::daemon
