#pragma once
// The long-lived MCS connection to the push service: TCP and TLS (the server's certificate must
// chain to the given trust anchors and name the host), the login, then frames in both
// directions. Opening, up to and including the login's answer, has one time limit.

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "base/async/clock.hpp"
#include "base/error.hpp"
#include "push/mcs_messages.hpp"

namespace halvane::gui::push {

class McsConnection {
 public:
  struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    // PEM certificates; empty: the system's trusted roots.
    std::string trust_anchors;
  };

  // Connects, logs in and reads the version byte and the login's answer, all within `limit` on
  // `clock`; a login answer that carries an error fails the opening.
  static asio::awaitable<Result<std::shared_ptr<McsConnection>>> open(Endpoint endpoint, LoginFields login,
                                                                      async::Clock& clock, async::Clock::Duration limit);

  // The next frame; an error for a failed read or a frame that does not decode. The end of the
  // connection is the error "the service ended the connection" (see `ended`).
  asio::awaitable<Result<McsFrame>> read_frame();
  // Whether the last read found the connection's end.
  bool ended() const { return ended_; }
  asio::awaitable<Status> write(std::string bytes);
  // Closes the socket; pending operations end with an error.
  void close();

  explicit McsConnection(asio::ssl::context context, const asio::any_io_executor& executor);

 private:
  static asio::awaitable<Result<std::shared_ptr<McsConnection>>> open_now(Endpoint endpoint, LoginFields login);
  asio::awaitable<Status> connect(const Endpoint& endpoint, const asio::ip::tcp::resolver::results_type& addresses);
  asio::awaitable<Status> read_login_answer();
  asio::awaitable<Status> fill();

  asio::ssl::context context_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace halvane::gui::push
