#pragma once
// The stand-in update host (testing/update_server.py) as a child process of the test, on
// 127.0.0.1 at a port the system picks, answering from a script file that the test replaces.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "testing/support/python_server.hpp"

namespace halvane::testing {

class UpdateServer {
 public:
  // Starts the server with an empty script (every check answers 204) in `folder`; throws
  // std::runtime_error when it cannot start.
  explicit UpdateServer(std::filesystem::path folder);

  std::uint16_t port() const { return server_.port(); }
  std::string url(std::string_view path) const;
  // The updater's endpoint template on this server.
  std::string endpoint() const { return url("/releases/{{target}}/{{arch}}/{{current_version}}"); }

  // Replaces the script (see update_server.py); the next request reads it.
  void script(const nlohmann::json& script) const;
  // Every request received so far except these look-ups: "method", "path", "headers".
  nlohmann::json requests() const;

 private:
  std::filesystem::path script_;
  PythonServer server_;  // ended with SIGTERM when the server is dropped
};

// A minisign key pair made at test time with Debian's minisign tool, kept in `folder`.
class MinisignKey {
 public:
  // Throws std::runtime_error when the tool fails.
  explicit MinisignKey(std::filesystem::path folder);
  // The public key file's text.
  std::string public_key() const;
  // The signature file's text for `file`.
  std::string sign(const std::filesystem::path& file) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace halvane::testing
