#pragma once
// One call of the page's `invoke`: the command, its body, who asked, and the one-shot reply.

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/json.hpp"

namespace halvane::webshell {

using Json = json::Value;

// The raw bytes a page sent instead of a JSON object of named arguments.
struct BytesBody {
  std::string bytes;
};
using InvokeBody = std::variant<Json, BytesBody>;

// Takes exactly one outcome, from any thread: a value, or an error value (usually a JSON string
// holding the error text, so the page's call fails with exactly that text). A responder dropped
// without an outcome rejects with "command dropped its reply".
class InvokeResponder {
 public:
  using Finish = std::function<void(bool ok, Json value)>;
  explicit InvokeResponder(Finish finish);

  void resolve(Json value) const;
  void reject(Json error) const;
  void reject(std::string text) const { reject(Json(std::move(text))); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string cmd;
  InvokeBody body;
  std::string window;  // label of the calling window
  std::string origin;  // origin of the calling page, e.g. "halvane-app://localhost"
};

}  // namespace halvane::webshell
