#pragma once
// Loopback TCP connections for tests of the connection table. Kept apart
// from the Windows network headers, whose AF_INET6 differs from the host's.

#include <cstdint>

namespace winsim::testkit {

enum class LoopbackFamily { V4, V6, V4MappedOnV6 };

// A listener and one connection to it; every descriptor closes with it.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(LoopbackFamily family);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool ok() const { return accepted_ >= 0; }
  std::uint16_t server_port() const { return server_port_; }
  std::uint16_t client_port() const { return client_port_; }
  // Closes the client's end in this process (a child may still hold it).
  void close_client();

 private:
  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
  std::uint16_t server_port_ = 0;
  std::uint16_t client_port_ = 0;
};

}  // namespace winsim::testkit
