#pragma once
// The parking mechanism under every awaitable primitive of this kit.
//
// A coroutine parks on a primitive's wait list and is resumed exactly once: by a
// wake-up from whoever changes the primitive, or by cancellation (it then throws
// system_error(operation_aborted), like an Asio timer). Resumption is always
// posted to the coroutine's own executor, never run inline, so a primitive may
// wake waiters from any thread. Waiters that finished stay in a list until the
// owner next touches it; wakers skip them.

#include <asio.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvane::async::detail {

class Waiter;

// All parked waiters of one execution context. When the context shuts down it
// drops their coroutines, so that none of them outlives the context.
class WaiterRegistry : public asio::execution_context::service {
 public:
  struct Book;

  static inline asio::execution_context::id id;

  explicit WaiterRegistry(asio::execution_context& context);
  const std::shared_ptr<Book>& book() const { return book_; }

 private:
  void shutdown() override;

  std::shared_ptr<Book> book_;
};

// One parked coroutine.
class Waiter {
 public:
  // Resumes the coroutine on its own executor with the given outcome.
  using Resume = std::move_only_function<void(std::error_code)>;

  Waiter(Resume resume, std::shared_ptr<WaiterRegistry::Book> book);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Takes the right to resume the coroutine; empty when it was already woken,
  // cancelled or dropped. The caller invokes it, outside its own locks.
  Resume claim();
  // Resumes the coroutine normally; false when it had already finished waiting.
  bool wake();
  bool finished() const;

 private:
  friend struct WaiterRegistry::Book;
  Resume drop();

  mutable std::mutex mutex_;
  Resume resume_;
  std::shared_ptr<WaiterRegistry::Book> book_;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// FIFO of parked coroutines. Not locked itself: the owning primitive guards it.
class WaitList {
 public:
  void push(WaiterPtr waiter);  // at the back
  // Claims the oldest waiter that is still parked; empty when there is none.
  Waiter::Resume claim_one();
  std::vector<Waiter::Resume> claim_all();

 private:
  static constexpr std::size_t kMinPruneAt = 16;

  std::deque<WaiterPtr> waiters_;
  // Finished waiters are dropped when the list grows to this size.
  std::size_t prune_at_ = kMinPruneAt;
};

// Resumes claimed waiters normally. Call it after releasing the primitive's lock.
void resume_all(std::vector<Waiter::Resume>& claimed);

WaiterPtr make_waiter(const asio::any_io_executor& executor, Waiter::Resume resume);

// Cancellation-slot handler of a parked waiter.
class CancelWaiter {
 public:
  explicit CancelWaiter(std::weak_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}
  void operator()(asio::cancellation_type type);

 private:
  std::weak_ptr<Waiter> waiter_;
};

template <class Handler, class Enlist>
void start_parking(Handler handler, Enlist& enlist) {
  asio::any_io_executor executor = asio::get_associated_executor(handler);
  auto slot = asio::get_associated_cancellation_slot(handler);
  WaiterPtr waiter =
      make_waiter(executor, [handler = std::move(handler), executor](std::error_code ec) mutable {
        asio::post(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
      });
  if (waiter->finished()) return;  // the context is shutting down
  if (slot.is_connected()) slot.template emplace<CancelWaiter>(waiter);
  if (!enlist(waiter)) waiter->wake();
}

// Suspends the calling coroutine. `enlist(WaiterPtr) -> bool` runs once, before
// the coroutine can be resumed: under the primitive's lock it either keeps the
// waiter and returns true, or returns false when the awaited condition already
// holds (the coroutine then resumes at once). Callers re-check their condition
// after resuming.
template <class Enlist>
asio::awaitable<void> park(Enlist enlist) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [](auto handler, Enlist enlist) { start_parking(std::move(handler), enlist); }, asio::use_awaitable,
      std::move(enlist));
}

}  // namespace halvane::async::detail
