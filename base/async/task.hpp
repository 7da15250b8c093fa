#pragma once
// Tasks: coroutines started with spawn, each on its own strand, so that a task
// and the cancellation of it never run at the same time on two threads.
//
// A task's handle can abort it, ask whether it has ended and wait for its end.
// Dropping the handle detaches the task; it keeps running. An exception that
// escapes a task ends that task only and goes to the panic reporter.

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvane::async {

namespace detail {
struct TaskState;
}

// Receives the name of a task and the message of the exception that escaped it.
using PanicReporter = std::function<void(std::string_view task, std::string_view message)>;

// Replaces the process-wide reporter and returns the previous one. An empty
// function restores the default, which writes the message to stderr.
PanicReporter set_panic_reporter(PanicReporter reporter);

class TaskHandle {
 public:
  // A handle to no task: finished, abort and join do nothing.
  TaskHandle() = default;

  // Cancels the task at its next suspension point (timers, channel, mutex and
  // clock waits all end there with operation_aborted) and destroys its frame.
  // Before the task has started, it never starts. Nothing once it has ended.
  void abort() const;
  // Whether the task has ended: returned, threw, was aborted or was destroyed with its executor.
  bool is_finished() const;
  // Waits until the task has ended, for whatever reason. Cancellable.
  asio::awaitable<void> join() const;
  const std::string& name() const;

 private:
  friend TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task,
                          std::string name);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

// Starts the task on a new strand over the executor (over the strand's own executor
// when given a strand, so that tasks spawned from tasks run in parallel).
TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name);

}  // namespace halvane::async
