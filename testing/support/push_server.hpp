#pragma once
// The stand-in push service (testing/push_server.py) as a child process of the test: check-in and
// registration endpoints over HTTP, and the MCS endpoint over TLS with a certificate for 127.0.0.1
// that a test CA, made at test time with the openssl tool, has signed.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "testing/support/python_server.hpp"

namespace halvane::testing {

// A CA and a server certificate for 127.0.0.1 that it signed, made in `folder`.
class TestCertificates {
 public:
  explicit TestCertificates(std::filesystem::path folder);
  std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }
  std::filesystem::path cert_file() const { return folder_ / "server.pem"; }
  std::filesystem::path key_file() const { return folder_ / "server.key"; }
  // The CA certificate's PEM text.
  std::string ca_pem() const;

 private:
  std::filesystem::path folder_;
};

class PushServer {
 public:
  // Throws std::runtime_error when the certificates cannot be made or the server cannot start.
  explicit PushServer(std::filesystem::path folder);

  std::uint16_t port() const { return server_.port(); }
  std::uint16_t mcs_port() const { return mcs_port_; }
  std::string url(std::string_view path) const;
  const TestCertificates& certificates() const { return certificates_; }

  // The check-in and registration requests so far ({"path", "headers", "body"}).
  nlohmann::json requests() const { return server_.get("/_requests"); }
  // Each login as decoded: {"fields": {"<number>": [values]}, "setting": [[name, value]]}.
  nlohmann::json logins() const { return server_.get("/_logins"); }
  // {"connections", "open", "frames", "acks"} of the MCS side.
  nlohmann::json mcs() const { return server_.get("/_mcs"); }
  // One action on the newest MCS connection (see push_server.py); false when it has none.
  bool act(const nlohmann::json& action) const;
  // Sets failure switches: {"checkin": true, ...}.
  void fail(const nlohmann::json& switches) const { server_.post("/_fail", switches); }

 private:
  TestCertificates certificates_;
  PythonServer server_;
  std::uint16_t mcs_port_ = 0;
};

}  // namespace halvane::testing
