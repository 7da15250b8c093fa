#pragma once
// One control-service call inside grpc++: the path rule, then the token check,
// then routing; then the request messages up to the end of the request body;
// then the handler, started on the thread that received the end of the body
// (base/async/inline_start.hpp), whose responses a pump writes one at a time.

#include <grpcpp/generic/async_generic_service.h>

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/async/channel.hpp"
#include "base/async/inline_start.hpp"
#include "base/async/task.hpp"
#include "ipc/auth_token.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/vpn_service.hpp"

namespace halvane::daemon {

// What every call of one server needs.
struct CallRouter {
  AuthToken token;
  std::shared_ptr<const ServiceContext> context;
  async::InlineStartExecutor executor;  // where handlers and pumps run
};

class CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(grpc::GenericCallbackServerContext* call, std::shared_ptr<const CallRouter> router);

  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnCancel() override;
  void OnDone() override;

 private:
  class PumpLease;
  static asio::awaitable<void> pump(PumpLease lease, Handler handler,
                                    std::shared_ptr<const ServiceContext> context, Request request);

  void read_next();
  void start_handler();
  // Where the outcome of each further write arrives.
  async::Channel<bool>::Receiver watch_writes();
  // Each returns false when the call has already finished.
  bool write(const proto::Response& response, bool last);
  void finish(const grpc::Status& status);
  void finish_locked(const grpc::Status& status);
  void release();

  grpc::GenericCallbackServerContext* const call_;
  const std::shared_ptr<const CallRouter> router_;
  Handler handler_ = nullptr;
  proto::Method method_{};
  grpc::ByteBuffer incoming_;
  std::optional<Request> request_;

  std::mutex mutex_;  // guards what follows; never held while waiting
  bool finished_ = false;
  bool cancelled_ = false;
  async::TaskHandle pump_task_;
  grpc::ByteBuffer outgoing_;

  std::optional<async::Channel<bool>::Sender> write_done_;  // set before the first write that is not the last
  // grpc++ until OnDone, the pump while it exists, and the pump's starter until it returns
  std::atomic<int> references_{1};
};

}  // namespace halvane::daemon
