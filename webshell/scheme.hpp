#pragma once
// Custom URI scheme requests and their one-shot responder.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvane::webshell {

struct SchemeRequest {
  std::string uri;  // the whole URI as the web view asked for it
  std::string method = "GET";
  std::string window;  // label of the asking window
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;

  // The first header of that name (ASCII case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

// Takes exactly one response, from any thread. A responder dropped without an answer answers
// 500 "responder dropped", so the web view is never left waiting.
class SchemeResponder {
 public:
  using Finish = std::function<void(SchemeResponse)>;
  explicit SchemeResponder(Finish finish);

  // Only the first call counts.
  void respond(SchemeResponse response) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace halvane::webshell
