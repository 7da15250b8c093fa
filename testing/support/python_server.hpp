#pragma once
// A stand-in server written in Python (a script under testing/), run as a child
// process of the test on 127.0.0.1 at a port the system picks. The script
// prints "LISTENING <port>" once it listens and ends cleanly on SIGTERM.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::testing {

// testing/<name> in the source tree (HALVANE_SOURCE_DIR, else found above the test binary).
std::filesystem::path testing_script(std::string_view name);

// The JSON body of `GET <path>` from a server on 127.0.0.1:`port` that the test did not start
// itself; throws naming `what` when it cannot be reached or answers other than 200.
nlohmann::json get_local_json(std::uint16_t port, std::string_view path, std::string_view what);

class PythonServer {
 public:
  // Starts `python3 testing/<script> <arguments...>` and waits for its port; throws
  // std::runtime_error naming `what` when it cannot start.
  PythonServer(std::string_view script, const std::vector<std::string>& arguments, std::string_view what);
  ~PythonServer();  // SIGTERM, then waits for the process
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The JSON body of `GET <path>`; throws when the server cannot be reached or answers other than 200.
  nlohmann::json get(std::string_view path) const;
  // The JSON answer of `POST <path>` with a JSON body; throws as get does.
  nlohmann::json post(std::string_view path, const nlohmann::json& body) const;

 private:
  std::string what_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace halvane::testing
