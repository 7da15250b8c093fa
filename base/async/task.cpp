#include "base/async/task.hpp"

#include <fmt/core.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/async/waiter.hpp"

namespace halvane::async {

namespace detail {

struct TaskState {
  TaskState(std::string name, asio::any_io_executor strand)
      : name(std::move(name)), strand(std::move(strand)) {}

  // Marks the task ended, lets go of its strand and wakes those who wait for it.
  void finish() {
    std::vector<Waiter::Resume> woken;
    asio::any_io_executor released;
    {
      std::lock_guard lock(mutex);
      finished = true;
      released = std::move(strand);
      woken = joiners.claim_all();
    }
    resume_all(woken);
  }

  // The task's strand; empty once the task has ended.
  asio::any_io_executor live_strand() {
    std::lock_guard lock(mutex);
    return strand;
  }

  bool is_finished() {
    std::lock_guard lock(mutex);
    return finished;
  }

  const std::string name;
  asio::cancellation_signal cancel;  // used on the strand only
  std::atomic<bool> abort_requested = false;
  std::mutex mutex;
  bool finished = false;
  // Held only while the task lives: a strand must not outlive its execution context,
  // and a handle may.
  asio::any_io_executor strand;
  WaitList joiners;
};

}  // namespace detail

namespace {

void report_to_stderr(std::string_view task, std::string_view message) {
  fmt::print(stderr, "task \"{}\" ended by an escaped exception: {}\n", task, message);
}

std::mutex reporter_mutex;
PanicReporter reporter = report_to_stderr;

void report_panic(std::string_view task, std::string_view message) {
  PanicReporter current;
  {
    std::lock_guard lock(reporter_mutex);
    current = reporter;
  }
  current(task, message);
}

// Marks the task ended when the task's frame goes, however it goes: a coroutine
// parameter lives exactly as long as the frame.
class EndOfTask {
 public:
  explicit EndOfTask(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  EndOfTask(EndOfTask&& other) noexcept = default;
  EndOfTask& operator=(EndOfTask&&) = delete;
  ~EndOfTask() {
    if (state_) state_->finish();
  }
  detail::TaskState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::TaskState> state_;
};

asio::awaitable<void> run_task(EndOfTask end, asio::awaitable<void> task) {
  detail::TaskState& state = end.state();
  if (state.abort_requested) co_return;
  try {
    co_await std::move(task);
  } catch (const std::system_error& e) {
    if (!(state.abort_requested && e.code() == asio::error::operation_aborted))
      report_panic(state.name, e.what());
  } catch (const std::exception& e) {
    report_panic(state.name, e.what());
  } catch (...) {
    report_panic(state.name, "unknown exception");
  }
}

// The executor's target when it is a `T`. Asio 1.22's `target<T>()` casts
// without looking at the type, so the type is compared first.
template <class T>
const T* target_as(const asio::any_io_executor& executor) {
  return executor.target_type() == typeid(T) ? executor.target<T>() : nullptr;
}

asio::any_io_executor new_strand(const asio::any_io_executor& executor) {
  if (const auto* strand = target_as<asio::strand<asio::io_context::executor_type>>(executor)) {
    return asio::make_strand(strand->get_inner_executor());
  }
  if (const auto* strand = target_as<asio::strand<asio::any_io_executor>>(executor)) {
    return asio::make_strand(strand->get_inner_executor());
  }
  if (const auto* io = target_as<asio::io_context::executor_type>(executor)) return asio::make_strand(*io);
  return asio::make_strand(executor);
}

}  // namespace

PanicReporter set_panic_reporter(PanicReporter replacement) {
  if (!replacement) replacement = report_to_stderr;
  std::lock_guard lock(reporter_mutex);
  return std::exchange(reporter, std::move(replacement));
}

void TaskHandle::abort() const {
  if (!state_) return;
  state_->abort_requested = true;
  asio::any_io_executor strand = state_->live_strand();
  if (!strand) return;
  asio::post(strand, [state = state_] {
    if (!state->is_finished()) state->cancel.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const { return !state_ || state_->is_finished(); }

asio::awaitable<void> TaskHandle::join() const {
  if (!state_) co_return;
  std::shared_ptr<detail::TaskState> state = state_;
  co_await detail::park([&state](detail::WaiterPtr waiter) {
    std::lock_guard lock(state->mutex);
    if (state->finished) return false;
    state->joiners.push(std::move(waiter));
    return true;
  });
}

const std::string& TaskHandle::name() const {
  static const std::string none;
  return state_ ? state_->name : none;
}

TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name) {
  asio::any_io_executor strand = new_strand(executor);
  auto state = std::make_shared<detail::TaskState>(std::move(name), strand);
  asio::co_spawn(strand, run_task(EndOfTask(state), std::move(task)),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr) {}));
  return TaskHandle(std::move(state));
}

}  // namespace halvane::async
