/*
 * Gives the right to resume a parked coroutine to one party at most. A Waiter holds that right as
 * its Resume function; a wake-up, a cancellation or the context's shutdown takes it under the
 * waiter's mutex, and whoever comes later gets an empty one. WaitList queues waiters for a
 * primitive, while the registry's Book keeps weak references so that shutdown can reach those
 * still parked.
 */
#include "base/async/waiter.hpp"

#include <algorithm>

namespace halvane::async::detail {

struct WaiterRegistry::Book {
  std::mutex mutex;
  bool closed = false;
  std::unordered_map<const Waiter*, std::weak_ptr<Waiter>> parked;

  // Adds a waiter; false once the context has shut down.
  bool add(const WaiterPtr& waiter) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    parked.emplace(waiter.get(), waiter);
    return true;
  }

  void remove(const Waiter* waiter) {
    std::lock_guard lock(mutex);
    parked.erase(waiter);
  }

  void close() {
    std::unordered_map<const Waiter*, std::weak_ptr<Waiter>> left;
    {
      std::lock_guard lock(mutex);
      closed = true;
      left.swap(parked);
    }
    // Discarding the Resume that drop returns releases the coroutine without resuming it.
    for (auto& [key, weak] : left) {
      // Destroying the coroutine may touch primitives: no lock is held here.
      if (WaiterPtr waiter = weak.lock()) waiter->drop();
    }
  }
};

WaiterRegistry::WaiterRegistry(asio::execution_context& context)
    : asio::execution_context::service(context), book_(std::make_shared<Book>()) {}

void WaiterRegistry::shutdown() { book_->close(); }

Waiter::Waiter(Resume resume, std::shared_ptr<WaiterRegistry::Book> book)
    : resume_(std::move(resume)), book_(std::move(book)) {}

Waiter::~Waiter() {
  if (resume_) book_->remove(this);
}

Waiter::Resume Waiter::claim() {
  Resume resume = drop();
  if (resume) book_->remove(this);
  return resume;
}

Waiter::Resume Waiter::drop() {
  std::lock_guard lock(mutex_);
  Resume resume = std::move(resume_);
  // A moved-from function need not be empty, and finished() and later claims rely on it being so.
  resume_ = nullptr;
  return resume;
}

bool Waiter::wake() {
  Resume resume = claim();
  if (!resume) return false;
  resume(std::error_code());
  return true;
}

bool Waiter::finished() const {
  std::lock_guard lock(mutex_);
  return !resume_;
}

void WaitList::push(WaiterPtr waiter) {
  // Without pruning, cancelled waiters would pile up. If all 16 are live the limit rises to 32; if
  // 10 of them are finished, 6 stay and it remains 16.
  if (waiters_.size() >= prune_at_) {
    std::erase_if(waiters_, [](const WaiterPtr& w) { return w->finished(); });
    prune_at_ = std::max(kMinPruneAt, 2 * waiters_.size());
  }
  waiters_.push_back(std::move(waiter));
}

Waiter::Resume WaitList::claim_one() {
  while (!waiters_.empty()) {
    WaiterPtr waiter = std::move(waiters_.front());
    waiters_.pop_front();
    if (Waiter::Resume resume = waiter->claim()) return resume;
  }
  return nullptr;
}

std::vector<Waiter::Resume> WaitList::claim_all() {
  std::vector<Waiter::Resume> claimed;
  for (WaiterPtr& waiter : waiters_) {
    if (Waiter::Resume resume = waiter->claim()) claimed.push_back(std::move(resume));
  }
  waiters_.clear();
  return claimed;
}

void resume_all(std::vector<Waiter::Resume>& claimed) {
  for (Waiter::Resume& resume : claimed) resume(std::error_code());
  claimed.clear();
}

WaiterPtr make_waiter(const asio::any_io_executor& executor, Waiter::Resume resume) {
  auto& registry = asio::use_service<WaiterRegistry>(asio::query(executor, asio::execution::context));
  auto waiter = std::make_shared<Waiter>(std::move(resume), registry.book());
  // After shutdown the book refuses the waiter. Claiming and discarding its Resume releases the
  // coroutine, and start_parking returns when it sees the waiter finished.
  if (!registry.book()->add(waiter)) waiter->claim();
  return waiter;
}

void CancelWaiter::operator()(asio::cancellation_type) {
  // The slot does not own the waiter, so a late cancellation may find it gone or already claimed,
  // and then does nothing.
  if (WaiterPtr waiter = waiter_.lock()) {
    if (Waiter::Resume resume = waiter->claim()) resume(asio::error::operation_aborted);
  }
}

}  // namespace halvane::async::detail
