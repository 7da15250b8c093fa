#pragma once
// An executor over the runtime's that lets a call start its handler on the
// thread that received the call, so that a handler which answers without
// waiting costs no hand-off between threads.
//
// While an `InlineStart` scope is open on a thread, work that the executor may
// run at once (dispatch) runs at once on that thread, and work that must not
// (post, defer) is either kept and run on that thread when the outermost scope
// closes (`Posted::RunAtClose`) or handed to the runtime at once
// (`Posted::ToRuntime`, for a thread that must never run more than a handler's
// start, such as a window system's loop). Everything else goes to the runtime
// exactly as it would through the runtime's own executor: a handler that waits
// resumes on the runtime's workers.

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <type_traits>
#include <utility>

namespace halvane::async {

// Marks the calling thread as starting a call until the scope ends. Scopes nest;
// the outermost one decides what becomes of posted work.
class InlineStart {
 public:
  enum class Posted { RunAtClose, ToRuntime };

  explicit InlineStart(Posted posted = Posted::RunAtClose);
  // The outermost scope runs the work kept while it was open; work handed to
  // the executor from there on goes to the runtime.
  ~InlineStart();
  InlineStart(const InlineStart&) = delete;
  InlineStart& operator=(const InlineStart&) = delete;

  // Whether a scope is open on the calling thread.
  static bool active();
  // Whether the calling thread's scopes keep posted work for their close.
  static bool keeps_posted();
  // Keeps `work` until the outermost scope of the calling thread closes.
  static void keep(std::move_only_function<void()> work);
};

// Small enough to sit inside an `asio::any_io_executor` without an allocation.
// Outstanding-work tracking is not offered: the runtime keeps its io_context
// running until it shuts down.
class InlineStartExecutor {
 public:
  using Runtime = asio::io_context::executor_type;

  explicit InlineStartExecutor(Runtime runtime) : runtime_(runtime) {}

  asio::io_context& query(asio::execution::context_t) const noexcept {
    return asio::query(runtime_, asio::execution::context);
  }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return asio::query(runtime_, asio::execution::blocking);
  }
  asio::execution::relationship_t query(asio::execution::relationship_t) const noexcept {
    return asio::query(runtime_, asio::execution::relationship);
  }

  template <class Property>
  requires std::is_same_v<Property, asio::execution::blocking_t::never_t> ||
      std::is_same_v<Property, asio::execution::blocking_t::possibly_t> ||
      std::is_same_v<Property, asio::execution::relationship_t::fork_t> ||
      std::is_same_v<Property, asio::execution::relationship_t::continuation_t>
          InlineStartExecutor require(Property property)
  const { return InlineStartExecutor(asio::require(runtime_, property)); }

  template <class F>
  void execute(F&& f) const {
    if (!InlineStart::active()) {
      asio::execution::execute(runtime_, std::forward<F>(f));
      return;
    }
    std::decay_t<F> function(std::forward<F>(f));
    if (asio::query(runtime_, asio::execution::blocking) == asio::execution::blocking.never) {
      if (!InlineStart::keeps_posted()) {
        asio::execution::execute(runtime_, std::move(function));
        return;
      }
      InlineStart::keep(std::move(function));
    } else {
      function();
    }
  }

  friend bool operator==(const InlineStartExecutor&, const InlineStartExecutor&) noexcept = default;

 private:
  Runtime runtime_;
};

}  // namespace halvane::async
