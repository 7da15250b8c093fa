#pragma once
// A static-file host for benchmarks that must not measure the host: HTTP/1.1 on 127.0.0.1, on a
// port the system picks, served by one thread of the test process. GET /assets/<name> answers the
// file <name> of a folder after a fixed delay that holds only its own request (a timer, not the
// thread); 404 when the file is missing or the name holds "/" or starts with ".". Responses carry
// a Content-Length and the connection stays open for the next request unless the request says
// "Connection: close" or is HTTP/1.0. Other methods get 405; a head it cannot read, or a body
// sent in chunks, gets 400 and the connection closes.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace halvane::testing {

class AssetHost {
 public:
  struct Stats {
    std::size_t requests = 0;     // asset requests answered
    std::size_t peak = 0;         // the most asset requests open at once
    std::size_t connections = 0;  // connections accepted
  };

  // Listens and starts serving; throws std::system_error when it cannot listen.
  AssetHost(std::filesystem::path folder, std::chrono::milliseconds delay);
  // Stops serving and closes every connection.
  ~AssetHost();
  AssetHost(const AssetHost&) = delete;
  AssetHost& operator=(const AssetHost&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  Stats stats() const;

 private:
  struct Counters {
    std::atomic<std::size_t> requests = 0;
    std::atomic<std::size_t> open = 0;
    std::atomic<std::size_t> peak = 0;
    std::atomic<std::size_t> connections = 0;
  };

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket);

  const std::filesystem::path folder_;
  const std::chrono::milliseconds delay_;
  Counters counters_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace halvane::testing
