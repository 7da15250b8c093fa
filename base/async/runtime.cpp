#include "base/async/runtime.hpp"

#include <algorithm>

namespace halvane::async {

namespace {

constexpr std::size_t kDefaultBlockingThreads = 16;

std::size_t worker_threads(const RuntimeOptions& options) {
  if (options.worker_threads > 0) return options.worker_threads;
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(context_)),
      pool_(options.blocking_threads > 0 ? options.blocking_threads : kDefaultBlockingThreads) {
  const std::size_t count = worker_threads(options);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return context_.get_executor(); }

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  stopping_.request_stop();
  work_.reset();
  context_.stop();
  for (std::thread& worker : workers_) worker.join();
  pool_.stop();
  pool_.join();
  // Destroys the handlers still queued, the timers' waiters and the coroutines
  // parked on the kit's primitives: every task left goes with its frame.
  context_.shutdown();
}

}  // namespace halvane::async
