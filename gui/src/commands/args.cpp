/*
 * Turns the JSON values of a command call into typed arguments. Args looks a key up in the call's
 * body, a decoder checks and converts the value, and a decoder's cause text is wrapped with the
 * key and command name. Decoders know neither of those, so they return the bare cause.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace halvane::gui {

std::string json_type_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: return fmt::format("string \"{}\"", value.get<std::string>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {
std::unexpected<Error> wrong_type(const Json& value, std::string_view expected) {
  return std::unexpected(Error(fmt::format("invalid type: {}, expected {}", json_type_text(value), expected)));
}
}  // namespace

// Each capital gets its own underscore, so "userID" becomes "user_i_d" and a leading capital
// yields a leading underscore.
std::string snake_case(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

template <>
Result<bool> decode_arg<bool>(const Json& value) {
  if (!value.is_boolean()) return wrong_type(value, "a boolean");
  return value.get<bool>();
}

template <>
Result<std::string> decode_arg<std::string>(const Json& value) {
  if (!value.is_string()) return wrong_type(value, "a string");
  return value.get<std::string>();
}

template <>
Result<std::int32_t> decode_arg<std::int32_t>(const Json& value) {
  // True for signed and unsigned integers but not for floats, so 5.0 is refused as a wrong type.
  if (!value.is_number_integer()) return wrong_type(value, "i32");
  auto wide = value.get<std::int64_t>();
  // A large unsigned value can turn negative when read as signed: 18446744073709551615 would
  // become -1 and pass the range check. Replacing it with INT64_MAX makes the check fail, and the
  // error still prints the original number.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT32_MAX) wide = INT64_MAX;
  if (wide < INT32_MIN || wide > INT32_MAX) {
    return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected i32", value.dump())));
  }
  return static_cast<std::int32_t>(wide);
}

template <>
Result<std::vector<std::string>> decode_arg<std::vector<std::string>>(const Json& value) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : value) {
    // The first wrong item ends decoding, and the error names that item's type, not the array's.
    if (!item.is_string()) return wrong_type(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <>
Result<Json> decode_arg<Json>(const Json& value) {
  return value;
}

Result<const Json*> Args::find(std::string_view key) const {
  const Json* body = std::get_if<Json>(body_);
  if (body == nullptr) {
    return invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                    command_, key));
  }
  if (!body->is_object()) return invalid(key, "invalid type: " + json_type_text(*body) + ", expected a map");
  auto found = body->find(std::string(key));
  // The camelCase form wins when both are present, even if its value is null.
  if (found == body->end()) found = body->find(snake_case(key));
  // A missing key is a success holding a null pointer, which lets the caller decide whether that
  // is an error.
  if (found == body->end()) return static_cast<const Json*>(nullptr);
  // Points into the call's body, so it is valid only while that body lives unchanged.
  return &*found;
}

std::unexpected<Error> Args::invalid(std::string_view key, std::string cause) const {
  return std::unexpected(Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause)));
}

}  // namespace halvane::gui
