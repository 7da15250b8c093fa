#pragma once
// The stand-in speed-test relay (testing/speedtest_relay.py) as a child process of the test: the
// ping file, the download body and the upload sink with CORS for the program's origin, each
// direction limited to a rate, and a record of the requests and reported results.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "testing/support/python_server.hpp"

namespace halvane::testing {

class SpeedtestRelay {
 public:
  // Starts the relay over plain HTTP on a port the system picks, each direction limited to
  // `rate_mbit` megabits (10^6 bits) a second (0: no limit); throws std::runtime_error when it
  // cannot start.
  explicit SpeedtestRelay(double rate_mbit);

  std::uint16_t port() const { return server_.port(); }
  // Every request received so far: {"method", "path", "origin"}.
  nlohmann::json requests() const { return server_.get("/_requests"); }

 private:
  PythonServer server_;
};

}  // namespace halvane::testing
