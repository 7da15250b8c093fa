#pragma once
// A scripted stand-in for the daemon's control service: a grpc++ generic server on 127.0.0.1
// that answers each method with the messages a test gave it, then ends the stream with a status,
// or keeps it open until the caller drops it. It records every call it received.

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvane::testing {

// How the fake answers one call.
struct FakeAnswer {
  std::vector<std::string> messages;  // encoded `Response` messages, written in order
  grpc::Status end = grpc::Status::OK;
  bool hold_open = false;  // after the messages, wait until the caller drops the call
  bool refuse = false;     // answer `end` at once, before any header or message
};

struct ReceivedCall {
  std::string method;  // the path's last part, e.g. "WireguardStart"
  std::optional<std::string> authorization;
  std::string request;  // the encoded request message
  bool cancelled = false;  // the caller dropped the call before it ended
};

class FakeDaemon {
 public:
  // Listens on 127.0.0.1:<port>, any free port when 0.
  explicit FakeDaemon(std::uint16_t port = 0);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::uint16_t port() const { return port_; }

  // The answers to the next calls of `method`, one per call; the last one answers every later call.
  void script(const std::string& method, std::vector<FakeAnswer> answers);
  void script(const std::string& method, FakeAnswer answer) { script(method, std::vector<FakeAnswer>{std::move(answer)}); }

  std::vector<ReceivedCall> calls() const;
  // Waits until the call with this index (in arrival order) has ended; false after the limit.
  bool wait_ended(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<grpc::CallbackGenericService> service_;
  std::unique_ptr<grpc::Server> server_;
  std::uint16_t port_ = 0;
};

}  // namespace halvane::testing
