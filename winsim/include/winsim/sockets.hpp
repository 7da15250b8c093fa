#pragma once
// The host's TCP sockets as the kernel lists them in /proc/net/tcp and
// /proc/net/tcp6, each with the process that holds it. Free of the host's
// socket headers, like ip_text.hpp.

#include <array>
#include <cstdint>
#include <vector>

namespace winsim {

struct TcpSocket {
  bool v6 = false;
  std::array<std::uint8_t, 16> local_address{};  // network byte order; IPv4 in the first four
  std::uint16_t local_port = 0;                   // host byte order
  std::array<std::uint8_t, 16> remote_address{};
  std::uint16_t remote_port = 0;
  int state = 0;           // the kernel's TCP state code (1 established ... 10 listen)
  std::uint64_t inode = 0;  // 0 for a socket no descriptor holds (time-wait)
  int owner_pid = 0;       // lowest pid with a descriptor on it; 0 when none is visible
};

// The sockets of one table: /proc/net/tcp6 when `v6`, else /proc/net/tcp.
// Owners come from /proc/<pid>/fd, so a caller without the right to look into
// another user's processes sees 0 for their sockets.
std::vector<TcpSocket> tcp_sockets(bool v6);

}  // namespace winsim
