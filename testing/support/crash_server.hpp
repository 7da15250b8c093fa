#pragma once
// The stand-in crash-report service (testing/crash_server.py) as a child
// process of the test, on 127.0.0.1 at a port the system picks.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/support/python_server.hpp"

namespace halvane::testing {

class CrashServer {
 public:
  // The public key the server expects unless told otherwise.
  static constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

  // Starts the server and waits for its port; throws std::runtime_error when it cannot start.
  explicit CrashServer(std::string key = std::string(kKey));

  std::uint16_t port() const { return server_.port(); }
  // "http://<key>@127.0.0.1:<port>/<project>".
  std::string dsn(std::string_view project = "2") const;

  // The stored events' payloads, oldest first.
  nlohmann::json reports() const;
  // The whole stored records: "path", "proxied", "auth", "content_type", "header", "item_header", "payload".
  nlohmann::json envelopes() const;
  // Polls `reports()` until it holds at least `count` events or `timeout` passes; returns the last list.
  nlohmann::json wait_for_reports(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::string key_;
  PythonServer server_;  // ended with SIGTERM when the server is dropped
};

}  // namespace halvane::testing
