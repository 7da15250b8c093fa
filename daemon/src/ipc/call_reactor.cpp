#include "ipc/call_reactor.hpp"

#include <fmt/core.h>

#include <string>
#include <string_view>

#include "base/async/inline_start.hpp"
#include "proto/codec.hpp"

namespace halvane::daemon {
namespace {

std::optional<std::string_view> first_authorization(const grpc::GenericCallbackServerContext& call) {
  const auto& metadata = call.client_metadata();
  const auto found = metadata.equal_range("authorization").first;
  if (found == metadata.end() || found->first != "authorization") return std::nullopt;
  return std::string_view(found->second.data(), found->second.size());
}

// Decodes the message in place when grpc++ holds it in one slice, as it does
// for every small message; otherwise from a contiguous copy.
proto::Decoded<Request> decode_message(proto::Method method, const grpc::ByteBuffer& buffer) {
  if (grpc::Slice slice; buffer.TrySingleSlice(&slice).ok()) {
    return decode_request(method,
                          std::string_view(reinterpret_cast<const char*>(slice.begin()), slice.size()));
  }
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string bytes;
  bytes.reserve(buffer.Length());
  for (const grpc::Slice& slice : slices)
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return decode_request(method, bytes);
}

grpc::ByteBuffer encoded(const proto::Response& response) {
  const std::size_t len = proto::encoded_len(response);
  std::string bytes;
  bytes.reserve(len);
  proto::encode_to(response, bytes);
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

// The pump's share of the call: keeps the reactor alive while the pump's frame
// exists, and finishes the call if the pump ends without doing so (aborted,
// or dropped when the runtime stops).
class CallReactor::PumpLease {
 public:
  explicit PumpLease(CallReactor* call) : call_(call) {}
  PumpLease(PumpLease&& other) noexcept : call_(std::exchange(other.call_, nullptr)) {}
  PumpLease& operator=(PumpLease&&) = delete;
  ~PumpLease() {
    if (call_ == nullptr) return;
    call_->finish(grpc::Status(grpc::StatusCode::INTERNAL, "Call ended before its stream was complete"));
    call_->release();
  }
  CallReactor& call() const { return *call_; }

 private:
  CallReactor* call_;
};

CallReactor::CallReactor(grpc::GenericCallbackServerContext* call, std::shared_ptr<const CallRouter> router)
    : call_(call), router_(std::move(router)) {
  const std::string& path = call_->method();
  if (!path.starts_with(proto::kServicePrefix)) {
    finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
    return;
  }
  if (auto refused = check_authorization(first_authorization(*call_), router_->token)) {
    finish(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, std::string(*refused)));
    return;
  }
  const auto method = proto::method_for_path(path);
  if (!method) {
    finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
    return;
  }
  method_ = *method;
  handler_ = handler_for(method_);
  if (handler_ == nullptr) {
    finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "Method not available in this build"));
    return;
  }
  read_next();
}

void CallReactor::OnReadDone(bool ok) {
  if (!ok) {
    if (call_->IsCancelled()) return finish(grpc::Status::CANCELLED);
    if (!request_) return finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
    return start_handler();
  }
  const std::size_t len = incoming_.Length();
  if (len > kMaxRequestMessageBytes) {
    return finish(grpc::Status(
        grpc::StatusCode::OUT_OF_RANGE,
        fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes", len,
                    kMaxRequestMessageBytes)));
  }
  auto decoded = decode_message(method_, incoming_);
  incoming_.Clear();
  if (!decoded) return finish(grpc::Status(grpc::StatusCode::INTERNAL, decoded.error().to_string()));
  // The first message is the request; any further ones are checked and dropped.
  if (!request_) request_ = std::move(*decoded);
  read_next();
}

void CallReactor::read_next() {
  std::lock_guard lock(mutex_);
  if (!finished_) StartRead(&incoming_);
}

void CallReactor::start_handler() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
  }
  // One reference for the pump's lease, one for this frame: a handler that
  // answers at once may finish the call, and grpc++ end it, before the spawn returns.
  references_.fetch_add(2);
  async::TaskHandle pump_task;
  {
    async::InlineStart here;
    pump_task =
        async::spawn(router_->executor,
                     pump(PumpLease(this), handler_, router_->context, std::move(*request_)), "control call");
  }
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    pump_task_ = pump_task;
    cancelled = cancelled_;
  }
  if (cancelled) pump_task.abort();
  release();
}

asio::awaitable<void> CallReactor::pump(PumpLease lease, Handler handler,
                                        std::shared_ptr<const ServiceContext> context, Request request) {
  CallReactor& call = lease.call();
  CallPeer peer{call.call_->peer()};
  ResponseStream stream = co_await handler(std::move(context), std::move(peer), std::move(request));
  std::optional<async::Channel<bool>::Receiver> write_done;  // once a stream has a second response
  std::optional<proto::Response> item = co_await stream.recv();
  while (item) {
    auto next = stream.try_recv();
    const bool last = !next && std::holds_alternative<async::Closed>(next.error());
    if (!last && !write_done) write_done.emplace(call.watch_writes());
    if (!call.write(*item, last) || last) co_return;
    // The client has gone when a write fails; the lease then finishes the call.
    if (!(co_await write_done->recv()).value_or(false)) co_return;
    if (next) {
      item = std::move(*next);
    } else {
      item = co_await stream.recv();
    }
  }
  call.finish(grpc::Status::OK);
}

async::Channel<bool>::Receiver CallReactor::watch_writes() {
  auto [sender, receiver] = async::Channel<bool>::bounded(1);
  std::lock_guard lock(mutex_);
  write_done_ = std::move(sender);
  return std::move(receiver);
}

bool CallReactor::write(const proto::Response& response, bool last) {
  grpc::ByteBuffer bytes = encoded(response);
  std::lock_guard lock(mutex_);
  if (finished_) return false;
  outgoing_ = std::move(bytes);
  if (last) {
    finished_ = true;
    StartWriteAndFinish(&outgoing_, grpc::WriteOptions(), grpc::Status::OK);
  } else {
    StartWrite(&outgoing_);
  }
  return true;
}

// Only writes that are not the last complete here, each after watch_writes().
void CallReactor::OnWriteDone(bool ok) { write_done_->try_send(ok); }

void CallReactor::finish(const grpc::Status& status) {
  std::lock_guard lock(mutex_);
  finish_locked(status);
}

void CallReactor::finish_locked(const grpc::Status& status) {
  if (finished_) return;
  finished_ = true;
  Finish(status);
}

void CallReactor::OnCancel() {
  async::TaskHandle pump;
  {
    std::lock_guard lock(mutex_);
    finish_locked(grpc::Status::CANCELLED);
    cancelled_ = true;
    pump = pump_task_;
  }
  // Dropping the pump drops the handler's stream, which is how its sending
  // task learns that the client has gone. A pump still being started is
  // aborted by its starter.
  pump.abort();
}

void CallReactor::OnDone() { release(); }

void CallReactor::release() {
  if (references_.fetch_sub(1) == 1) delete this;
}

}  // namespace halvane::daemon
