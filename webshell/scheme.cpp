/*
 * Looks up response headers and delivers one answer per request. Copies of a responder share one
 * State, so the first answer through any copy wins, and the State's destructor answers if none
 * did.
 */
#include "webshell/scheme.hpp"

#include <atomic>

namespace halvane::webshell {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::string SchemeResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

struct SchemeResponder::State {
  Finish finish;
  std::atomic<bool> answered{false};

  void answer(SchemeResponse response) {
    // The atomic exchange lets just one of several racing threads reach finish.
    if (answered.exchange(true)) return;
    finish(std::move(response));
  }
  // Runs when the last copy of the responder is gone, so no other copy can still answer.
  ~State() {
    if (!answered.load()) {
      SchemeResponse dropped{500, {{"content-type", "text/plain"}}, "responder dropped"};
      answer(std::move(dropped));
    }
  }
};

SchemeResponder::SchemeResponder(Finish finish) : state_(std::make_shared<State>()) {
  state_->finish = std::move(finish);
}

void SchemeResponder::respond(SchemeResponse response) const { state_->answer(std::move(response)); }

}  // namespace halvane::webshell
