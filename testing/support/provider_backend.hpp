#pragma once
// The stand-in provider backend (testing/provider_backend.py) as a child process of the test: the
// API over plain HTTP, the event stream over HTTPS with a certificate from a test CA made at test
// time, answers from a script file that the test replaces, and a record of every request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "testing/support/python_server.hpp"

namespace halvane::testing {

// A certificate authority and a server certificate for 127.0.0.1 and "localhost" signed by it, made
// with Debian's openssl tool in `folder` ("ca.pem"; "server.pem" and "server.key").
struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path ca() const { return folder / "ca.pem"; }
};

// Throws std::runtime_error when the tool fails.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

// The port the test build of the front end (Halvane-test) expects the backend on, which the
// program's HTTP scope allows; tests that take it hold the CTest lock "provider_backend_port".
inline constexpr std::uint16_t kTestBuildBackendPort = 4711;

// A fixed port held for the whole machine: an exclusive lock on "/tmp/halvane-test-port-<port>.lock",
// waited for, so that test runs of other checkouts on the same machine take turns on the port
// (a CTest lock holds only within one run); then, for a run that does not take the lock, a wait
// of up to kPortWait until nothing listens on the port. Throws std::runtime_error when the lock
// file fails or the port stays taken.
class MachinePortLock {
 public:
  static constexpr std::chrono::seconds kPortWait{120};

  explicit MachinePortLock(std::uint16_t port);
  ~MachinePortLock();
  MachinePortLock(const MachinePortLock&) = delete;
  MachinePortLock& operator=(const MachinePortLock&) = delete;

 private:
  int fd_ = -1;
};

class ProviderBackend {
 public:
  // Starts the backend with an empty script (every route answers its default) in `folder`, its API
  // on `port` (0: the system picks; a fixed port is first taken with a MachinePortLock); throws
  // std::runtime_error when it cannot start. With a
  // `relay_port`, "/relay/<subdomain>/..." (the test build's speed-test relay URL) is passed on to
  // the speed-test relay there (see SpeedtestRelay).
  explicit ProviderBackend(std::filesystem::path folder, std::uint16_t port = 0, std::uint16_t relay_port = 0);

  std::uint16_t port() const { return server_.port(); }
  std::string url(std::string_view path) const;
  // The event stream's HTTPS port.
  std::uint16_t sse_port() const;
  // The CA file that makes the event stream's certificate trusted.
  std::filesystem::path ca() const { return certificates_.ca(); }

  // Replaces the script (see provider_backend.py); the next request reads it.
  void script(const nlohmann::json& script) const;
  // Every request received so far: "method", "path", "query", "headers", "body".
  nlohmann::json requests() const { return server_.get("/_requests"); }
  // The requests of one route ("POST /api/onboarding").
  nlohmann::json requests(std::string_view route) const;
  // How many event streams are open.
  int open_streams() const { return server_.get("/_info").at("streams").get<int>(); }
  // Sends a backend event ({"eventName", "data"}) to every open event stream.
  void send_event(std::string_view name, const nlohmann::json& data) const;

 private:
  std::optional<MachinePortLock> port_lock_;
  std::filesystem::path script_;
  TestCertificates certificates_;
  PythonServer server_;
};

}  // namespace halvane::testing
