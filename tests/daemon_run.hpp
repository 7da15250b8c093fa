#pragma once
// One daemon started as a program on the stand-in: its own port, folders and
// PATH (from the test's Sandbox), the token read from its token file, and
// typed calls and streams of the control service.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "proto/codec.hpp"
#include "proto/messages.hpp"
#include "testing/support/child_process.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::testing {

class DaemonRun {
 public:
  // Starts the daemon in `box` and waits until its control port serves.
  // "halvanevpn-daemon-test" is the daemon that honours the test settings.
  DaemonRun(Sandbox& box, std::uint16_t port, const std::string& program = "halvanevpn-daemon")
      : port_(port) {
    process_ = std::make_unique<ChildProcess>(bin_dir() / program, std::vector<std::string>{});
    // Its start cleans up a stale kill switch first: over a hundred netsh runs, which take a
    // while under the sanitizers on a busy machine.
    if (!process_->wait_for_output("Auth token written to ", std::chrono::minutes(2))) {
      ADD_FAILURE() << "the daemon did not start:\n" << process_->output();
      return;
    }
    token_ = fs::read_file_no_follow(box.program_data() / "Halvane" / "run" / "auth_token").value_or("");
  }

  ChildProcess& process() { return *process_; }

  // A whole call; the decoded responses.
  template <class Request>
  std::vector<proto::Response> call(const std::string& method, const Request& request) {
    ControlClient client(port_);
    const CallResult result =
        client.call("/pelorine.VPN/" + method, {proto::encode(request)}, CallOptions{.token = token_});
    EXPECT_EQ(result.code, grpc::StatusCode::OK) << method << ": " << result.message;
    std::vector<proto::Response> responses;
    for (const std::string& bytes : result.responses) responses.push_back(decode(bytes));
    return responses;
  }
  std::vector<proto::Response> call(const std::string& method) { return call(method, proto::EmptyRequest{}); }

  // One call's single response.
  template <class Request>
  proto::Response answer(const std::string& method, const Request& request) {
    auto responses = call(method, request);
    EXPECT_EQ(responses.size(), 1u) << method;
    return responses.empty() ? proto::Response{} : responses.front();
  }
  proto::Response answer(const std::string& method) { return answer(method, proto::EmptyRequest{}); }

  // A stream left open for reading response by response.
  class Stream {
   public:
    template <class Request>
    Stream(std::uint16_t port, const std::string& token, const std::string& method, const Request& request)
        : client_(port),
          stream_(client_, "/pelorine.VPN/" + method, {proto::encode(request)}, CallOptions{.token = token}) {
    }
    // The next response; none when the stream has ended.
    std::optional<proto::Response> next() {
      auto bytes = stream_.next();
      if (!bytes) return std::nullopt;
      return decode(*bytes);
    }
    // Reads until a response with `command` (and, when given, a payload
    // holding `fragment`); the commands read on the way are kept in `seen`.
    std::optional<proto::Response> until(const std::string& command, const std::string& fragment = "") {
      while (auto response = next()) {
        seen.push_back(response->command);
        if (response->command == command && response->payload.find(fragment) != std::string::npos)
          return response;
      }
      return std::nullopt;
    }
    void cancel() { stream_.cancel(); }

    std::vector<std::string> seen;

   private:
    ControlClient client_;
    ControlStream stream_;
  };

  template <class Request>
  std::unique_ptr<Stream> open(const std::string& method, const Request& request) {
    return std::make_unique<Stream>(port_, token_, method, request);
  }

 private:
  static proto::Response decode(const std::string& bytes) {
    auto decoded = proto::decode<proto::Response>(bytes);
    EXPECT_TRUE(decoded) << decoded.error().to_string();
    return decoded.value_or(proto::Response{});
  }

  std::uint16_t port_;
  std::unique_ptr<ChildProcess> process_;
  std::string token_;
};

}  // namespace halvane::testing
