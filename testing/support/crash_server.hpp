#pragma once
// The stand-in crash-report service (testing/crash_server.py) as a child
// process of the test, on 127.0.0.1 at a port the system picks.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace halvane::testing {

class CrashServer {
 public:
  // The public key the server expects unless told otherwise.
  static constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

  // Starts the server and waits for its port; throws std::runtime_error when it cannot start.
  explicit CrashServer(std::string key = std::string(kKey));
  ~CrashServer();  // SIGTERM, then waits for the process
  CrashServer(const CrashServer&) = delete;
  CrashServer& operator=(const CrashServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<key>@127.0.0.1:<port>/<project>".
  std::string dsn(std::string_view project = "2") const;

  // The stored events' payloads, oldest first.
  nlohmann::json reports() const;
  // The whole stored records: "path", "proxied", "auth", "content_type", "header", "item_header", "payload".
  nlohmann::json envelopes() const;
  // Polls `reports()` until it holds at least `count` events or `timeout` passes; returns the last list.
  nlohmann::json wait_for_reports(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  nlohmann::json get(std::string_view path) const;

  std::string key_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// testing/crash_server.py in the source tree (HALVANE_SOURCE_DIR, else found above the test binary).
std::filesystem::path crash_server_script();

}  // namespace halvane::testing
