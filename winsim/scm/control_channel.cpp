/*
 * Carries one four-byte code to a service process and one four-byte answer back, over a connection
 * used for a single exchange. Both sides build the socket name with endpoint_address, so equal
 * nonces lead to the same endpoint. The dispatcher must be listening before send_control connects;
 * serve_control then reads the code, runs the handler on its caller's thread and replies. The
 * codes travel in the host's byte order, since both ends are on one machine.
 */
#include "scm/control_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "winerror.h"

namespace winsim::scm {
namespace {

// How long the dispatcher waits for a connected client to send its request.
constexpr int kRequestTimeoutMs = 5000;

socklen_t endpoint_address(std::string_view nonce, sockaddr_un& address) {
  const std::string name = "halvane-winsim-scm-" + std::string(nonce);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace: no file, no path limit.
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  // In the abstract namespace every byte within the length belongs to the name, so only the used
  // part is counted: family, leading NUL and name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Waits for `fd` to become readable and reads exactly four bytes.
bool read_code(int fd, std::uint32_t& code, int timeout_ms) {
  auto* bytes = reinterpret_cast<char*>(&code);
  size_t done = 0;
  // A stream socket may deliver the four bytes in pieces. The timeout applies to each wait, not to
  // the whole read.
  while (done < sizeof code) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = recv(fd, bytes + done, sizeof code - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed before the code was complete.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool write_code(int fd, std::uint32_t code) {
  // MSG_NOSIGNAL turns a vanished peer into a false result; otherwise SIGPIPE could end the
  // process.
  return send(fd, &code, sizeof code, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof code);
}

}  // namespace

int listen_for_controls(std::string_view nonce) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = endpoint_address(nonce, address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    // close may overwrite errno, which the caller is promised.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void serve_control(int listen_fd, const std::function<std::uint32_t(std::uint32_t)>& handle) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::uint32_t control = 0;
  // Without a complete request the handler is not called, and the client sees the connection close
  // with no answer.
  if (read_code(fd, control, kRequestTimeoutMs)) write_code(fd, handle(control));
  close(fd);
}

Outcome<std::uint32_t> send_control(std::string_view nonce, std::uint32_t control,
                                    std::chrono::milliseconds timeout) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(ERROR_GEN_FAILURE, std::string("socket: ") + std::strerror(errno));
  sockaddr_un address;
  const socklen_t length = endpoint_address(nonce, address);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return failure(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "the service's dispatcher does not listen");
  }
  std::uint32_t answer = 0;
  // A connection can succeed while the dispatcher is still busy with another request; that delay
  // then counts against this timeout.
  const bool answered = write_code(fd, control) && read_code(fd, answer, static_cast<int>(timeout.count()));
  close(fd);
  if (!answered) return failure(ERROR_SERVICE_REQUEST_TIMEOUT, "the service's handler did not answer");
  return answer;
}

}  // namespace winsim::scm
