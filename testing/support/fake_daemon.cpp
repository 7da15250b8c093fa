/*
 * Serves scripted answers through one generic callback service and records what callers sent. For
 * each incoming call the service creates a reactor, which takes its answer, reads one request,
 * writes the messages one after another and then finishes or holds the stream open. The server's
 * callbacks and the test's thread meet in one shared block under a single mutex. Reactors delete
 * themselves when gRPC is done with them.
 */
#include "testing/support/fake_daemon.hpp"

#include <deque>

namespace halvane::testing {

// Held by shared_ptr from the daemon, the service and each call, so it lives as long as its last
// user. An index names the same call in both calls and ended.
struct FakeDaemon::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::deque<FakeAnswer>> scripts;
  std::vector<ReceivedCall> calls;
  std::vector<bool> ended;

  // Takes the mutex itself, so the caller must not hold it. The last answer is copied but left in
  // the queue: with A and B scripted, three calls get A, B and B.
  FakeAnswer next_answer(const std::string& method) {
    std::lock_guard lock(mutex);
    auto& queue = scripts[method];
    if (queue.empty()) return FakeAnswer{.end = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not scripted")};
    FakeAnswer answer = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return answer;
  }
};

namespace {

std::string contiguous(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string bytes;
  for (const auto& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

class FakeCall final : public grpc::ServerGenericBidiReactor {
 public:
  FakeCall(grpc::GenericCallbackServerContext* context, std::shared_ptr<FakeDaemon::Shared> shared)
      : context_(context), shared_(std::move(shared)) {
    const std::string& path = context_->method();
    // "/pelorine.VPN/WireguardStart" gives "WireguardStart", the key that script uses.
    method_ = path.substr(path.rfind('/') + 1);
    answer_ = shared_->next_answer(method_);
    ReceivedCall call{.method = method_};
    auto auth = context_->client_metadata().find("authorization");
    if (auth != context_->client_metadata().end()) call.authorization = std::string(auth->second.data(), auth->second.size());
    {
      // Both lists grow under one lock, so concurrent calls cannot get mismatched indexes.
      std::lock_guard lock(shared_->mutex);
      index_ = shared_->calls.size();
      shared_->calls.push_back(std::move(call));
      shared_->ended.push_back(false);
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    // ok is false when the caller sent no message; the recorded request then stays empty and the
    // answer still goes out.
    if (ok) {
      std::lock_guard lock(shared_->mutex);
      shared_->calls[index_].request = contiguous(request_);
    }
    if (answer_.refuse) {
      finish(answer_.end);
      return;
    }
    write_next();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      finish(grpc::Status::CANCELLED);
      return;
    }
    write_next();
  }

  void OnCancel() override {
    std::lock_guard lock(shared_->mutex);
    shared_->calls[index_].cancelled = true;
    // A held call has no write under way whose completion could end it, so the cancel must finish
    // it here. Otherwise the write path does so.
    if (holding_) finish_locked(grpc::Status::CANCELLED);
  }

  void OnDone() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->ended[index_] = true;
    }
    shared_->changed.notify_all();
    // OnDone is the last callback, so nothing may touch the object after this.
    delete this;
  }

 private:
  void write_next() {
    if (next_ < answer_.messages.size()) {
      grpc::Slice slice(answer_.messages[next_++]);
      // The buffer is a member because gRPC needs it intact until OnWriteDone.
      response_ = grpc::ByteBuffer(&slice, 1);
      StartWrite(&response_);
      return;
    }
    // The cancelled check and the setting of holding_ share one lock with OnCancel. Whichever
    // comes first, the other side sees it, and a cancelled call is not left open.
    std::lock_guard lock(shared_->mutex);
    if (answer_.hold_open && !shared_->calls[index_].cancelled) {
      holding_ = true;
      return;
    }
    finish_locked(answer_.end);
  }
  void finish(grpc::Status status) {
    std::lock_guard lock(shared_->mutex);
    finish_locked(std::move(status));
  }
  // The caller must hold the mutex. A failed write and a cancel may both arrive here, but Finish
  // may be called only once per call.
  void finish_locked(grpc::Status status) {
    if (finished_) return;
    finished_ = true;
    Finish(std::move(status));
  }

  grpc::GenericCallbackServerContext* context_;
  std::shared_ptr<FakeDaemon::Shared> shared_;
  std::string method_;
  FakeAnswer answer_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  bool holding_ = false;
  bool finished_ = false;
};

class FakeService final : public grpc::CallbackGenericService {
 public:
  explicit FakeService(std::shared_ptr<FakeDaemon::Shared> shared) : shared_(std::move(shared)) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    return new FakeCall(context, shared_);
  }

 private:
  std::shared_ptr<FakeDaemon::Shared> shared_;
};

}  // namespace

FakeDaemon::FakeDaemon(std::uint16_t port) : shared_(std::make_shared<Shared>()) {
  service_ = std::make_unique<FakeService>(shared_);
  grpc::ServerBuilder builder;
  int bound = 0;
  // With port 0 the system picks one, and BuildAndStart stores the real number in bound.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &bound);
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  port_ = static_cast<std::uint16_t>(bound);
}

FakeDaemon::~FakeDaemon() {
  // Calls still open after one second are cancelled, which lets held ones finish through OnCancel;
  // without a deadline, Shutdown would wait for them.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
}

void FakeDaemon::script(const std::string& method, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(shared_->mutex);
  // Replaces answers not yet used; an empty list makes the method answer UNIMPLEMENTED.
  shared_->scripts[method] = std::deque<FakeAnswer>(answers.begin(), answers.end());
}

std::vector<ReceivedCall> FakeDaemon::calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls;
}

bool FakeDaemon::wait_ended(std::size_t index, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // The size check allows waiting for a call that has not arrived yet.
  return shared_->changed.wait_for(lock, limit,
                                   [&] { return index < shared_->ended.size() && shared_->ended[index]; });
}

}  // namespace halvane::testing
