/*
 * Copies of a responder share one state, and the first answer from any of them reaches the finish
 * callback.
 */
#include "webshell/ipc.hpp"

#include <atomic>

namespace halvane::webshell {

struct InvokeResponder::State {
  Finish finish;
  std::atomic<bool> answered{false};

  void answer(bool ok, Json value) {
    // exchange returns the old value, so of two threads answering at once only one sees false and
    // goes on.
    if (answered.exchange(true)) return;
    finish(ok, std::move(value));
  }
  ~State() {
    if (!answered.load()) answer(false, Json("command dropped its reply"));
  }
};

InvokeResponder::InvokeResponder(Finish finish) : state_(std::make_shared<State>()) {
  state_->finish = std::move(finish);
}

void InvokeResponder::resolve(Json value) const { state_->answer(true, std::move(value)); }
void InvokeResponder::reject(Json error) const { state_->answer(false, std::move(error)); }
bool InvokeResponder::answered() const { return state_->answered.load(); }

}  // namespace halvane::webshell
