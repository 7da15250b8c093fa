#pragma once
// A shared handle to a channel's state that also counts, in that state, how many
// handles of its side exist: the channel notices when the last one is gone.

#include <memory>
#include <utility>

namespace halvane::async::detail {

// Side provides static join(State&) and leave(State&), called for every handle made and gone.
template <class State, class Side>
class SideHandle {
 public:
  explicit SideHandle(std::shared_ptr<State> state) : state_(std::move(state)) {
    if (state_) Side::join(*state_);
  }
  SideHandle(const SideHandle& other) : SideHandle(other.state_) {}
  SideHandle(SideHandle&& other) noexcept = default;
  SideHandle& operator=(SideHandle other) noexcept {
    state_.swap(other.state_);
    return *this;
  }
  ~SideHandle() {
    if (state_) Side::leave(*state_);
  }

  State* operator->() const { return state_.get(); }
  // The state itself, for handles of the other side.
  const std::shared_ptr<State>& shared() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace halvane::async::detail
