#include "grpc/client/daemon_client.hpp"

#include <fmt/format.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <variant>

#include "base/async/channel.hpp"
#include "base/async/clock.hpp"
#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/quote.hpp"
#include "grpc/client/daemon_identity.hpp"
#include "grpc/client/release_thread.hpp"
#include "state/app_state.hpp"

namespace halvane::gui {
namespace {

constexpr std::string_view kLog = "halvanevpn_lib::grpc::client";

std::string contiguous(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string bytes;
  for (const grpc::Slice& slice : slices)
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// What the call reports to the task that reads it.
struct HeadersArrived {};
struct MessageArrived {
  std::string bytes;
};
struct CallEnded {
  std::optional<CallStatus> failure;  // none: the stream ended normally
};
using CallEvent = std::variant<HeadersArrived, MessageArrived, CallEnded>;
using CallEvents = async::Channel<CallEvent>;

// One call on grpc++'s callback API. It keeps itself alive until grpc++ reports its end, and
// then lets that reference go off grpc++'s thread; the stream that reads it holds it too, and
// cancels it when dropped.
//
// Reads are started from the reading task, outside grpc++'s reactions, so the call holds itself
// open (a hold) until no read can follow: grpc++ ends a call (OnDone, after which starting a read
// touches freed memory) only once its hold is gone. The hold goes when a read fails (the stream
// is over), when the answer fails before its headers, or when the call is dropped unread.
class Call final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  Call(std::shared_ptr<grpc::Channel> channel, CallEvents::Sender events)
      : channel_(std::move(channel)), events_(std::move(events)) {}

  static std::shared_ptr<Call> start(std::shared_ptr<grpc::Channel> channel, grpc::GenericStub& stub,
                                     std::string_view path, OutgoingRequest request, CallEvents::Sender events) {
    auto call = std::make_shared<Call>(std::move(channel), std::move(events));
    call->self_ = call;
    if (request.authorization) call->context_.AddMetadata("authorization", *request.authorization);
    grpc::Slice slice(request.message);
    call->request_ = grpc::ByteBuffer(&slice, 1);
    stub.PrepareBidiStreamingCall(&call->context_, std::string(path), grpc::StubOptions(), call.get());
    call->StartWrite(&call->request_);
    call->StartWritesDone();
    call->AddHold();
    call->StartCall();
    return call;
  }

  // Only while the hold is there: after a failed read or a drop nobody reads any more.
  void read() { StartRead(&incoming_); }
  // Ends the call for the daemon; a call nobody reads lets go of its hold, so grpc++ can end it.
  void cancel() {
    context_.TryCancel();
    release_hold();
  }

  void OnReadInitialMetadataDone(bool ok) override {
    if (ok) {
      (void)events_.try_send(HeadersArrived{});
    } else {
      release_hold();  // the call ends before its answer: nobody will read
    }
  }
  void OnReadDone(bool ok) override {
    // A failed read is followed by OnDone with the call's status.
    if (ok) {
      (void)events_.try_send(MessageArrived{contiguous(incoming_)});
    } else {
      release_hold();
    }
  }
  void OnDone(const grpc::Status& status) override {
    CallEnded ended;
    if (!status.ok()) {
      CallStatus failure{status.error_code(), status.error_message(), status.error_details(), {}};
      for (const auto& [name, value] : context_.GetServerTrailingMetadata())
        failure.metadata.emplace_back(std::string(name.data(), name.size()),
                                      std::string(value.data(), value.size()));
      ended.failure = std::move(failure);
    }
    (void)events_.try_send(std::move(ended));
    release_off_callback_thread(std::move(self_));
  }

 private:
  void release_hold() {
    if (!hold_released_.exchange(true)) RemoveHold();
  }

  std::atomic<bool> hold_released_ = false;
  // Declared before the context, which holds the channel too: the channel outlives the context,
  // so its last reference (when the call has the last) goes here and not inside grpc++.
  std::shared_ptr<grpc::Channel> channel_;
  grpc::ClientContext context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer incoming_;
  CallEvents::Sender events_;
  std::shared_ptr<Call> self_;
};

class GrpcResponseStream final : public ResponseStream {
 public:
  GrpcResponseStream(std::shared_ptr<Call> call, CallEvents::Receiver events, std::optional<CallEnded> ended)
      : call_(std::move(call)), events_(std::move(events)), ended_(std::move(ended)) {}
  ~GrpcResponseStream() override {
    if (!ended_) call_->cancel();
  }

  asio::awaitable<CallResult<std::optional<std::string>>> next_message() override {
    if (!ended_) {
      // A read that an abandoned wait left behind still delivers its message here.
      if (!reading_) call_->read();
      reading_ = true;
      while (!ended_) {
        auto event = co_await events_.recv();
        if (!event) {
          ended_ = CallEnded{CallStatus{grpc::StatusCode::UNKNOWN, "call dropped", {}, {}}};
        } else if (auto* message = std::get_if<MessageArrived>(&*event)) {
          reading_ = false;
          co_return std::move(message->bytes);
        } else if (auto* end = std::get_if<CallEnded>(&*event)) {
          ended_ = std::move(*end);
        }
      }
    }
    if (ended_->failure) co_return std::unexpected(*ended_->failure);
    co_return std::nullopt;
  }

 private:
  std::shared_ptr<Call> call_;
  CallEvents::Receiver events_;
  std::optional<CallEnded> ended_;
  bool reading_ = false;
};

class GrpcDaemonClient final : public DaemonClient {
 public:
  GrpcDaemonClient(std::shared_ptr<grpc::Channel> channel, const ChannelSettings& settings)
      : channel_(std::move(channel)),
        stub_(channel_),
        request_timeout_(settings.request_timeout),
        verify_listener_(settings.verify_listener) {}

  asio::awaitable<CallResult<std::unique_ptr<ResponseStream>>> open(proto::Method method,
                                                                    OutgoingRequest request) override {
    // A connection that is still up is the one verified when it was made; any other state means
    // this call may connect anew, so the listener is checked first.
    if (verify_listener_ && channel_->GetState(false) != GRPC_CHANNEL_READY) {
      if (Status verified = verify_listener_(); !verified) {
        log::warn(kLog, "Nothing sent to the daemon's port: {}", verified.error().to_string());
        co_return std::unexpected(CallStatus{grpc::StatusCode::UNAVAILABLE, verified.error().to_string(), {}, {}});
      }
    }
    auto [sender, receiver] = CallEvents::unbounded();
    auto call = Call::start(channel_, stub_, proto::method_path(method), std::move(request), std::move(sender));
    // Until the stream takes the call over, leaving here (a failure, or the end of the task)
    // ends the call for the daemon too.
    struct CancelUnlessTaken {
      std::shared_ptr<Call>& call;
      ~CancelUnlessTaken() {
        if (call) call->cancel();
      }
    } guard{call};
    // The answer begins with its headers, or the call ends before it does.
    auto first = co_await async::system_clock().timeout(request_timeout_, receiver.recv());
    if (!first) {
      co_return std::unexpected(CallStatus{grpc::StatusCode::CANCELLED, "Timeout expired", {}, {}});
    }
    std::optional<CallEvent> event = std::move(*first);
    if (!event) co_return std::unexpected(CallStatus{grpc::StatusCode::UNKNOWN, "call dropped", {}, {}});
    std::optional<CallEnded> ended;
    if (auto* end = std::get_if<CallEnded>(&*event)) {
      if (end->failure) co_return std::unexpected(std::move(*end->failure));
      ended = std::move(*end);
    }
    co_return std::make_unique<GrpcResponseStream>(std::move(call), std::move(receiver), std::move(ended));
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
  std::chrono::milliseconds request_timeout_;
  std::function<Status()> verify_listener_;
};

// Waits until the channel is connected; blocking.
// How long one wait for the channel's next state lasts before a stop is looked for.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

Status wait_connected(grpc::Channel& channel, const std::string& endpoint, std::chrono::milliseconds limit,
                      const std::stop_token& stop) {
  const auto deadline = std::chrono::system_clock::now() + limit;
  grpc_connectivity_state state = channel.GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN)
      return fail("transport error", "could not connect to " + endpoint);
    if (stop.stop_requested()) return fail("transport error", "the program is ending");
    const auto now = std::chrono::system_clock::now();
    if (now >= deadline) return fail("transport error", "connecting to " + endpoint + " timed out");
    if (channel.WaitForStateChange(state, std::min(deadline, now + kStopCheckInterval))) {
      state = channel.GetState(true);
    }
  }
  return {};
}

}  // namespace

std::string_view status_code_name(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "Ok";
    case grpc::StatusCode::CANCELLED:
      return "Cancelled";
    case grpc::StatusCode::UNKNOWN:
      return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND:
      return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FailedPrecondition";
    case grpc::StatusCode::ABORTED:
      return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "Unimplemented";
    case grpc::StatusCode::INTERNAL:
      return "Internal";
    case grpc::StatusCode::UNAVAILABLE:
      return "Unavailable";
    case grpc::StatusCode::DATA_LOSS:
      return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Unauthenticated";
    default:
      return "Unknown";
  }
}

std::string status_to_text(const CallStatus& status) {
  std::string metadata = "{";
  for (const auto& [name, value] : status.metadata) {
    if (metadata.size() > 1) metadata += ", ";
    metadata += quote_text(name) + ": " + quote_text(value);
  }
  metadata += "}";
  return fmt::format("status: {}, message: {}, details: {}, metadata: {}", status_code_name(status.code),
                     quote_text(status.message), quote_text(status.details), metadata);
}

bool token_is_sendable(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

asio::awaitable<CallResult<std::optional<proto::Response>>> ResponseStream::next() {
  auto bytes = co_await next_message();
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  if (!*bytes) co_return std::nullopt;
  auto decoded = proto::decode<proto::Response>(**bytes);
  if (!decoded)
    co_return std::unexpected(CallStatus{grpc::StatusCode::INTERNAL, decoded.error().to_string(), {}, {}});
  co_return std::move(*decoded);
}

std::uint16_t daemon_port_from_environment() {
  const char* value = std::getenv("HALVANE_GRPC_PORT");
  if (value == nullptr) return kDaemonPort;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
    return kDaemonPort;
  return static_cast<std::uint16_t>(port);
}

ChannelSettings daemon_channel_settings() {
  const std::uint16_t port = daemon_port_from_environment();
  return ChannelSettings{
      .endpoint = "127.0.0.1:" + std::to_string(port),
      .verify_listener = [port] { return check_daemon_listener(port, daemon_executable()); },
  };
}

asio::awaitable<Result<std::shared_ptr<DaemonClient>>> connect_daemon(ChannelSettings settings,
                                                                      asio::thread_pool& blocking,
                                                                      std::stop_token stop) {
  grpc::ChannelArguments args;
  // A connection of this channel's own, so that a new channel means a new connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // The time a connection attempt may take before it counts as failed.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(settings.connect_timeout.count()));
  auto channel = grpc::CreateCustomChannel(settings.endpoint, grpc::InsecureChannelCredentials(), args);
  auto wait = [channel, endpoint = settings.endpoint, limit = settings.connect_timeout,
               verify = settings.verify_listener, stop = std::move(stop)] {
    Status connected = wait_connected(*channel, endpoint, limit, stop);
    if (connected && verify) connected = verify();
    return connected;
  };
  Status connected = co_await async::run_blocking(blocking, std::move(wait));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return std::make_shared<GrpcDaemonClient>(std::move(channel), settings);
}

asio::awaitable<Result<ClientCopy>> get_client(AppState& state) {
  auto slot = co_await state.client_slot.lock();
  if (!slot->has_value() || !(*slot)->second) co_return fail("gRPC client not initialized");
  co_return ClientCopy{(*slot)->second, (*slot)->first};
}

}  // namespace halvane::gui
