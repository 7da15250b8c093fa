/*
 * Builds a real TCP connection to itself within one thread and exposes both port numbers. The
 * constructor stops at the first failure and leaves accepted_ at -1, which ok() reports, while the
 * destructor closes whatever was opened.
 */
#include "testkit/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace winsim::testkit {
namespace {

// Returns the port in host byte order, or 0 when the socket has no readable address.
std::uint16_t port_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

}  // namespace

LoopbackConnection::LoopbackConnection(LoopbackFamily family) {
  const bool v4 = family == LoopbackFamily::V4;
  const int domain = v4 ? AF_INET : AF_INET6;
  listener_ = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  client_ = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || client_ < 0) return;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(*in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    if (family == LoopbackFamily::V6) {
      in6->sin6_addr = in6addr_loopback;
    } else {
      ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6->sin6_addr);
    }
    length = sizeof(*in6);
  }
  // The port is still 0 here, so the kernel picks a free one, which is read back for the connect.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0) return;
  server_port_ = port_of(listener_);
  if (v4) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(server_port_);
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(server_port_);
  }
  // Completes before accept is called, because the kernel finishes the handshake and queues the
  // connection on the listener.
  if (::connect(client_, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
  client_port_ = port_of(client_);
  accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

void LoopbackConnection::close_client() {
  if (client_ >= 0) ::close(client_);
  // Keeps the destructor from closing the same number again, when it might belong to another file.
  client_ = -1;
}

LoopbackConnection::~LoopbackConnection() {
  for (const int fd : {listener_, client_, accepted_})
    if (fd >= 0) ::close(fd);
}

}  // namespace winsim::testkit
