/*
 * Collects objects in a mutex-guarded queue that one detached thread empties in batches, dropping
 * the references there instead of on the caller's thread.
 */
#include "grpc/client/release_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace halvane::gui {
namespace {

class ReleaseThread {
 public:
  ReleaseThread() {
    // Started in the constructor's body, when the members the thread uses are already built.
    std::thread([this] { run(); }).detach();
  }

  void take(std::shared_ptr<void> object) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(object));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return !queue_.empty(); });
      std::deque<std::shared_ptr<void>> batch;
      batch.swap(queue_);
      lock.unlock();
      // Cleared with the mutex released, because a destructor run here may be slow or call take
      // again, which would deadlock.
      batch.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<void>> queue_;
};

}  // namespace

void release_off_callback_thread(std::shared_ptr<void> object) {
  // Never destroyed: its thread may still be letting something go while the process exits.
  static ReleaseThread* const thread = new ReleaseThread;
  thread->take(std::move(object));
}

}  // namespace halvane::gui
