#pragma once
// The stand-in update host of front-end updates (testing/ota_server.py) as a child process of the
// test, signing with the test build's key, and RSA keys for tests that sign by themselves.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "testing/support/python_server.hpp"

namespace halvane::testing {

// The test build's signing key (build/bin/ota-test-signing/key.pem), whose certificate the tests
// and Halvane-test link as the pinned one.
std::filesystem::path ota_signing_key_file();

class RsaKey {
 public:
  // The test build's signing key; throws when it cannot be read.
  static RsaKey test_signing_key();
  // A fresh 2048-bit key that no certificate of the build holds.
  static RsaKey generate();
  // RSASSA-PKCS1-v1_5 SHA-256 signature of `message` in standard base64.
  std::string sign(std::string_view message) const;

 private:
  explicit RsaKey(std::shared_ptr<void> key) : key_(std::move(key)) {}
  std::shared_ptr<void> key_;  // EVP_PKEY
};

class OtaServer {
 public:
  // Starts the server in `folder` with an empty script (a manifest part of "{}"); throws
  // std::runtime_error when it cannot start.
  explicit OtaServer(std::filesystem::path folder);

  std::uint16_t port() const { return server_.port(); }
  std::string url(std::string_view path) const;
  std::string endpoint() const { return url("/api/manifest"); }

  // Replaces the script (see ota_server.py); the next request reads it.
  void script(const nlohmann::json& script) const;
  // The manifest requests received: {"path", "headers": [[name, value], ...]}.
  nlohmann::json requests() const { return server_.get("/_requests"); }
  // {"asset_requests", "peak", "asset_connections"}.
  nlohmann::json stats() const { return server_.get("/_stats"); }

 private:
  std::filesystem::path script_;
  PythonServer server_;
};

}  // namespace halvane::testing
