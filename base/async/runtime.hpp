#pragma once
// The asynchronous runtime: an io_context run by worker threads, plus a pool
// for blocking calls.

#include <asio.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/inline_start.hpp"
#include "base/async/task.hpp"
#include "base/async/waiter.hpp"
#include "base/error.hpp"

namespace halvane::async {

struct RuntimeOptions {
  std::size_t worker_threads = 0;    // 0: one per processor
  std::size_t blocking_threads = 0;  // 0: the default pool size (16)
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Shuts down.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The io_context's executor; spawn tasks on it.
  asio::any_io_executor executor();
  // The io_context's executor for tasks that start on the calling thread while an `InlineStart`
  // scope is open there, and wait on the workers.
  InlineStartExecutor inline_start_executor() { return InlineStartExecutor(context_.get_executor()); }
  asio::thread_pool& blocking_pool() { return pool_; }
  // Asked to stop when shutdown begins, before it waits for the blocking calls: a blocking call
  // that can last (a network exchange, a wait for the user) watches it and ends at once, so that
  // the program's end never waits on it.
  std::stop_token stop_token() const { return stopping_.get_token(); }
  std::size_t worker_count() const { return workers_.size(); }

  // Runs the coroutine as a task and blocks the calling thread until it ends; its
  // exception, if any, is rethrown here. Call it from a thread outside the runtime
  // (main), before shutdown.
  template <class T>
  T block_on(asio::awaitable<T> task);

  // Requests the stop of `stop_token`, stops the workers, waits for running blocking
  // calls, and destroys every task left (their frames, with the locals in them).
  // Idempotent. Call it from a thread outside the runtime.
  void shutdown();

 private:
  // io_context whose services can be shut down, destroying pending handlers, while
  // the object stays valid for executors still held elsewhere.
  class Context : public asio::io_context {
   public:
    using asio::io_context::shutdown;
  };

  Context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  asio::thread_pool pool_;
  std::stop_source stopping_;
  std::mutex shutdown_mutex_;
  bool shut_down_ = false;
};

// The result type of run_blocking: what the callable returns, as a Result
// (a callable that returns a Result or Status already keeps its type).
template <class R>
struct BlockingResult {
  using type = Result<R>;
};
template <class R>
struct BlockingResult<Result<R>> {
  using type = Result<R>;
};

// Runs `fn` on the blocking pool and resumes on the caller's executor with its
// result. If `fn` throws, the result is the error "blocking task ended abnormally"
// with the exception's text as cause. `fn` is destroyed before the caller
// resumes. Cancelling the wait abandons the result; `fn` itself runs to its end.
template <class Fn>
asio::awaitable<typename BlockingResult<std::invoke_result_t<Fn&>>::type> run_blocking(
    asio::thread_pool& pool, Fn fn);

namespace detail {

inline constexpr const char* kBlockingAbnormalEnd = "blocking task ended abnormally";

template <class R>
struct BlockingJob {
  std::mutex mutex;
  std::optional<typename BlockingResult<R>::type> result;
  WaiterPtr waiter;
};

template <class Fn>
typename BlockingResult<std::invoke_result_t<Fn&>>::type call_guarded(Fn& fn) {
  using R = std::invoke_result_t<Fn&>;
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (const std::exception& e) {
    return fail(kBlockingAbnormalEnd, std::string(e.what()));
  } catch (...) {
    return fail(kBlockingAbnormalEnd, std::string("unknown exception"));
  }
}

}  // namespace detail

template <class Fn>
asio::awaitable<typename BlockingResult<std::invoke_result_t<Fn&>>::type> run_blocking(
    asio::thread_pool& pool, Fn fn) {
  using Job = detail::BlockingJob<std::invoke_result_t<Fn&>>;
  auto job = std::make_shared<Job>();
  co_await detail::park([&pool, &job, &fn](detail::WaiterPtr waiter) {
    job->waiter = std::move(waiter);
    asio::post(pool, [job, fn = std::move(fn)]() mutable {
      // The callable, and whatever it holds, is gone before the caller resumes.
      auto result = [&fn] {
        Fn owned = std::move(fn);
        return detail::call_guarded(owned);
      }();
      detail::WaiterPtr waiter;
      {
        std::lock_guard lock(job->mutex);
        job->result.emplace(std::move(result));
        waiter = std::move(job->waiter);
      }
      waiter->wake();
    });
    return true;
  });
  std::lock_guard lock(job->mutex);
  co_return std::move(*job->result);
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  auto body = [](asio::awaitable<T> task, std::promise<T> promise) -> asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise.set_value();
      } else {
        promise.set_value(co_await std::move(task));
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  };
  spawn(executor(), body(std::move(task), std::move(promise)), "block_on");
  return future.get();
}

}  // namespace halvane::async
