#pragma once
// An executor over the runtime's that lets a call start its handler on the
// thread that received the call, so that a handler which answers without
// waiting costs no hand-off between threads.
//
// While an `InlineStart` scope is open on a thread, work that the executor may
// run at once (dispatch) runs on that thread. Work that must not run at once
// (post, defer), and all work outside such a scope, goes to the runtime exactly
// as it would through the runtime's own executor: a handler that waits resumes
// on the runtime's workers.

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <type_traits>
#include <utility>

namespace halvane::daemon {

// Marks the calling thread as starting a call until the scope ends. Scopes nest.
class InlineStart {
 public:
  InlineStart();
  ~InlineStart();
  InlineStart(const InlineStart&) = delete;
  InlineStart& operator=(const InlineStart&) = delete;

  // Whether a scope is open on the calling thread.
  static bool active();
};

class InlineStartExecutor {
 public:
  // A template, so that copying this executor never asks whether it converts
  // to the runtime's executor type.
  template <class Runtime>
  requires std::is_same_v<Runtime, asio::any_io_executor>
  explicit InlineStartExecutor(Runtime runtime) : runtime_(std::move(runtime)) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(runtime_, asio::execution::context);
  }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return never_blocking_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                           : asio::execution::blocking_t(asio::execution::blocking.possibly);
  }

  InlineStartExecutor require(asio::execution::blocking_t::never_t) const {
    return InlineStartExecutor(asio::require(runtime_, asio::execution::blocking.never), true);
  }
  InlineStartExecutor require(asio::execution::blocking_t::possibly_t) const {
    return InlineStartExecutor(asio::prefer(runtime_, asio::execution::blocking.possibly), false);
  }
  template <class Property>
  requires std::is_same_v<Property, asio::execution::outstanding_work_t::tracked_t> ||
      std::is_same_v<Property, asio::execution::outstanding_work_t::untracked_t> ||
      std::is_same_v<Property, asio::execution::relationship_t::fork_t> ||
      std::is_same_v<Property, asio::execution::relationship_t::continuation_t>
          InlineStartExecutor prefer(Property property)
  const { return InlineStartExecutor(asio::prefer(runtime_, property), never_blocking_); }

  template <class F>
  void execute(F&& f) const {
    if (!never_blocking_ && InlineStart::active()) {
      std::decay_t<F> function(std::forward<F>(f));
      function();
      return;
    }
    runtime_.execute(std::forward<F>(f));
  }

  friend bool operator==(const InlineStartExecutor&, const InlineStartExecutor&) noexcept = default;

 private:
  InlineStartExecutor(asio::any_io_executor runtime, bool never_blocking)
      : runtime_(std::move(runtime)), never_blocking_(never_blocking) {}

  asio::any_io_executor runtime_;
  bool never_blocking_ = false;
};

}  // namespace halvane::daemon
