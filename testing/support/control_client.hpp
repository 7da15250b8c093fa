#pragma once
// A client of the daemon's control service for tests and benchmarks: raw
// request messages in, raw response messages and the final status out,
// through grpc++'s generic stub as the GUI program calls it.

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvane::testing {

struct CallOptions {
  std::optional<std::string> token;                           // sent as "authorization"
  std::vector<std::pair<std::string, std::string>> metadata;  // further request headers
  bool gzip = false;                                          // compress the request messages
};

struct CallResult {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;
  std::vector<std::string> responses;  // encoded `Response` messages
  std::multimap<std::string, std::string> trailers;
};

class ControlClient;

// A port on 127.0.0.1 that was free a moment ago, outside the range the kernel picks source ports
// from, so it stays free for a server that lets it go and binds it again.
std::uint16_t free_local_port();

// One call in progress. Calls of one client run one at a time.
class ControlStream {
 public:
  ControlStream(ControlClient& client, const std::string& path, const std::vector<std::string>& messages,
                const CallOptions& options);
  ~ControlStream();
  ControlStream(const ControlStream&) = delete;
  ControlStream& operator=(const ControlStream&) = delete;

  // The next response message; nullopt once the stream has ended.
  std::optional<std::string> next();
  void cancel() { context_.TryCancel(); }
  // Ends the call and gives its status and trailers; responses still unread are dropped.
  CallResult finish();

 private:
  bool wait(void* tag);

  grpc::CompletionQueue& queue_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
  bool finished_ = false;
};

class ControlClient {
 public:
  explicit ControlClient(std::uint16_t port);
  ~ControlClient();

  // One whole call: the messages, the end of the request, every response, the status.
  CallResult call(const std::string& path, const std::vector<std::string>& messages,
                  const CallOptions& options);

 private:
  friend class ControlStream;
  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
  grpc::CompletionQueue queue_;
};

}  // namespace halvane::testing
