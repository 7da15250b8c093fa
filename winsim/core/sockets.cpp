/*
 * Lists TCP sockets, IPv4 or IPv6, together with a process that holds them where one can be found.
 * tcp_sockets reads the kernel's table under /proc/net and turns its rows into records with the
 * hex parsers, then matches the records to processes by socket inode, using the map that
 * socket_owners builds from the descriptor links under /proc. Rows that do not parse are dropped,
 * and a table that cannot be opened gives an empty list.
 */
#include "winsim/sockets.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace winsim {
namespace {

// Succeeds when the whole text is one hex number that fits T. Empty text, trailing characters and
// overflow all fail.
template <class T>
bool parse_hex(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel prints it (each 32-bit word of
// the network-order bytes as a native integer), then the port.
bool parse_endpoint(std::string_view text, bool v6, std::array<std::uint8_t, 16>& address,
                    std::uint16_t& port) {
  // The address takes 8 hex digits per word, so the colon must stand at index 8 for IPv4 or 32 for
  // IPv6. A missing colon gives npos and fails the same test.
  const size_t colon = text.find(':');
  const size_t words = v6 ? 4 : 1;
  if (colon != words * 8) return false;
  for (size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    if (!parse_hex(text.substr(i * 8, 8), word)) return false;
    std::memcpy(address.data() + i * 4, &word, 4);
  }
  return parse_hex(text.substr(colon + 1), port);
}

// socket inode -> lowest pid with a descriptor on it.
std::map<std::uint64_t, int> socket_owners() {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    int pid = 0;
    const std::string name = entry.path().filename().string();
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error == std::errc() && end == name.data() + name.size()) pids.push_back(pid);
  }
  // Ascending order is what makes the lowest pid win, because emplace below keeps the first entry
  // for an inode.
  std::sort(pids.begin(), pids.end());
  std::map<std::uint64_t, int> owners;
  constexpr std::string_view kPrefix = "socket:[";
  for (const int pid : pids) {
    std::error_code fd_error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", fd_error)) {
      char target[64];
      const ssize_t length = ::readlink(fd.path().c_str(), target, sizeof(target));
      if (length <= 0) continue;
      const std::string_view link(target, static_cast<size_t>(length));
      if (!link.starts_with(kPrefix) || !link.ends_with("]")) continue;
      std::uint64_t inode = 0;
      // readlink adds no terminator, hence the view with an explicit length. For "socket:[123]"
      // this takes 12 - 8 - 1 = 3 characters, the inode's digits.
      const auto digits = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec != std::errc()) continue;
      owners.emplace(inode, pid);
    }
  }
  return owners;
}

}  // namespace

std::vector<TcpSocket> tcp_sockets(bool v6) {
  std::ifstream in(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  std::vector<TcpSocket> sockets;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    TcpSocket socket;
    socket.v6 = v6;
    if (!parse_endpoint(local, v6, socket.local_address, socket.local_port) ||
        !parse_endpoint(remote, v6, socket.remote_address, socket.remote_port) ||
        !parse_hex(state, socket.state)) {
      continue;
    }
    if (std::from_chars(inode.data(), inode.data() + inode.size(), socket.inode).ec != std::errc()) continue;
    sockets.push_back(socket);
  }
  // Walking the descriptors of all processes is the costly part, so it is skipped when there is
  // nothing to match.
  if (sockets.empty()) return sockets;
  const auto owners = socket_owners();
  for (auto& socket : sockets) {
    // Inode 0 marks a socket that no descriptor refers to, such as one in TIME_WAIT, so its
    // owner_pid is left as it was.
    if (socket.inode == 0) continue;
    if (const auto owner = owners.find(socket.inode); owner != owners.end()) socket.owner_pid = owner->second;
  }
  return sockets;
}

}  // namespace winsim
