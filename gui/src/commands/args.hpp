#pragma once
// Named arguments of a command call: camelCase key first, then its snake_case form; a missing
// key is absent, and so is a present null for an optional argument (a required one decodes the
// null into its type); keys no argument uses are ignored. Every failure reads
// "invalid args `<key>` for command `<command>`: <cause>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "webshell/ipc.hpp"

namespace halvane::gui {

using webshell::Json;

// How an argument error names a value: "string \"x\"", "integer `5`", "map", ...
std::string json_type_text(const Json& value);

// "serverIp" -> "server_ip".
std::string snake_case(std::string_view camel);

// Decoders of one argument value; the error is the cause text.
template <class T>
Result<T> decode_arg(const Json& value);

class Args {
 public:
  Args(std::string command, const webshell::InvokeBody& body) : command_(std::move(command)), body_(&body) {}

  template <class T>
  Result<T> required(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
    // A present null is decoded like any value: null for an argument of any JSON value, a type
    // error for the others.
    auto decoded = decode_arg<T>(**value);
    if (!decoded) return invalid(key, decoded.error().to_string());
    return decoded;
  }

  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<T>();
    auto decoded = decode_arg<T>(**value);
    if (!decoded) return invalid(key, decoded.error().to_string());
    return std::optional<T>(std::move(*decoded));
  }

 private:
  // The value under the key's camelCase or snake_case form; no pointer when the key is missing.
  Result<const Json*> find(std::string_view key) const;
  std::unexpected<Error> invalid(std::string_view key, std::string cause) const;

  std::string command_;
  const webshell::InvokeBody* body_;
};

}  // namespace halvane::gui
