#pragma once
// Errors as values: every fallible operation returns Result<T>, whose error
// keeps the failed step and, optionally, the error that caused it.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace halvane {

class Error {
 public:
  explicit Error(std::string description) : description_(std::move(description)) {}
  Error(std::string description, std::string cause)
      : description_(std::move(description)), cause_(std::make_shared<Error>(std::move(cause))) {}
  Error(std::string description, Error cause)
      : description_(std::move(description)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // The outermost description: what the daemon writes into responses and logs.
  const std::string& description() const { return description_; }
  // The error one step further in, or null.
  const Error* cause() const { return cause_.get(); }
  // The whole chain, joined by ": ".
  std::string to_string() const {
    std::string text = description_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
      text += ": ";
      text += e->description_;
    }
    return text;
  }

 private:
  std::string description_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string description) {
  return std::unexpected(Error(std::move(description)));
}
inline std::unexpected<Error> fail(std::string description, Error cause) {
  return std::unexpected(Error(std::move(description), std::move(cause)));
}
inline std::unexpected<Error> fail(std::string description, std::string cause) {
  return std::unexpected(Error(std::move(description), std::move(cause)));
}

}  // namespace halvane
