/*
 * Reads members of a parsed JSON object as typed C++ values, and reports a missing or mistyped one
 * with its full path. Both getters look the member up and hand it to convert, which tests the JSON
 * type before reading and calls itself for array elements. A reader is a raw pointer to its object
 * plus shared ownership of the whole document, so nested readers copy no JSON and keep the tree
 * alive.
 */
#include <fmt/format.h>

#include <limits>
#include <utility>

#include "base/json.hpp"

namespace halvane::json {
namespace {

// Compares ASCII ranges, so the locale plays no part. "_x1" passes; "1x", "a b" and the empty key
// fail and are quoted in paths.
bool is_identifier(std::string_view key) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (key.empty() || !letter(key.front())) return false;
  for (const char c : key) {
    if (!letter(c) && !digit(c)) return false;
  }
  return true;
}

// What a wrong value was: numbers as written (so a range error shows the number), else the type.
std::string describe(const Value& value) {
  if (value.is_number()) return dump_compact(value);
  return value.type_name();
}

// Returning std::unexpected instead of a Result lets each branch of convert use it whatever its T.
std::unexpected<Error> expected(const std::string& path, std::string_view wanted, const Value& found) {
  return fail(fmt::format("{}: expected {}, found {}", path, wanted, describe(found)));
}

template <class T>
std::optional<T> integer(const Value& value) {
  // Unsigned comes first because is_number_integer is true for unsigned numbers too, and reading
  // 18446744073709551615 as int64_t would wrap. Floats match neither branch, so 1e3 is refused
  // even though it is whole.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (std::in_range<T>(number)) return static_cast<T>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (std::in_range<T>(number)) return static_cast<T>(number);
  }
  return std::nullopt;
}

// Covers the four integer types instantiated at the end of the file; another integer type added
// there needs its name here.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::same_as<T, std::uint64_t>) return "unsigned 64-bit integer";
  if constexpr (std::same_as<T, std::uint32_t>) return "unsigned 32-bit integer";
  if constexpr (std::same_as<T, std::uint16_t>) return "unsigned 16-bit integer";
  if constexpr (std::same_as<T, std::int64_t>) return "signed 64-bit integer";
}

}  // namespace

std::string member_path(std::string_view parent, std::string_view key) {
  if (is_identifier(key)) return fmt::format("{}.{}", parent, key);
  // Dumping the key as JSON escapes quotes and control characters: "$" and "odd key" give $["odd
  // key"].
  return fmt::format("{}[{}]", parent, dump_compact(Value(std::string(key))));
}

std::string element_path(std::string_view parent, std::size_t index) {
  return fmt::format("{}[{}]", parent, index);
}

// The object must lie inside the tree that root owns; nothing here checks it.
ObjectReader::ObjectReader(std::shared_ptr<const Value> root, const Value* object, std::string path)
    : root_(std::move(root)), object_(object), path_(std::move(path)) {}

Result<ObjectReader> ObjectReader::from(Value value, std::string path) {
  if (!value.is_object()) return expected(path, "object", value);
  auto root = std::make_shared<const Value>(std::move(value));
  // Taken before root is moved into the constructor call, since a moved-from shared_ptr holds
  // null.
  const Value* object = root.get();
  return ObjectReader(std::move(root), object, std::move(path));
}

std::vector<std::string> ObjectReader::keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, member] : object_->get_ref<const Value::object_t&>()) keys.push_back(key);
  return keys;
}

bool ObjectReader::contains(std::string_view key) const { return find(key) != nullptr; }

// Linear scan in stored order. get_ref relies on the value being an object, which from and convert
// check before they build a reader. The pointer stays valid while root_ is held.
const Value* ObjectReader::find(std::string_view key) const {
  for (const auto& [name, member] : object_->get_ref<const Value::object_t&>()) {
    if (name == key) return &member;
  }
  return nullptr;
}

// A member that is null counts as present here, so it ends in a type error and not in "missing".
template <Readable T>
Result<T> ObjectReader::get(std::string_view key) const {
  const std::string path = member_path(path_, key);
  const Value* member = find(key);
  if (member == nullptr) return fail(path + ": missing");
  return convert<T>(*member, path);
}

// A wrong type is still an error; only a missing or null member gives an empty optional.
template <Readable T>
Result<std::optional<T>> ObjectReader::get_optional(std::string_view key) const {
  const Value* member = find(key);
  if (member == nullptr || member->is_null()) return std::optional<T>();
  auto value = convert<T>(*member, member_path(path_, key));
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

template <Readable T>
Result<T> ObjectReader::convert(const Value& member, const std::string& path) const {
  if constexpr (std::same_as<T, std::string>) {
    if (!member.is_string()) return expected(path, "string", member);
    return member.get_ref<const std::string&>();
  } else if constexpr (std::same_as<T, bool>) {
    if (!member.is_boolean()) return expected(path, "boolean", member);
    return member.get<bool>();
  } else if constexpr (std::same_as<T, double>) {
    // Integers are accepted as well; those beyond 2^53 may be rounded.
    if (!member.is_number()) return expected(path, "number", member);
    return member.get<double>();
  } else if constexpr (std::same_as<T, ObjectReader>) {
    if (!member.is_object()) return expected(path, "object", member);
    return ObjectReader(root_, &member, path);
  } else if constexpr (std::same_as<T, std::vector<std::string>> ||
                       std::same_as<T, std::vector<ObjectReader>>) {
    using Element = typename T::value_type;
    if (!member.is_array()) {
      return expected(path, std::same_as<Element, std::string> ? "array of strings" : "array of objects",
                      member);
    }
    T elements;
    for (std::size_t i = 0; i < member.size(); ++i) {
      auto element = convert<Element>(member[i], element_path(path, i));
      // The first bad element ends the read with its own path: ["a", 2] under $.mixed fails at
      // $.mixed[1]. An empty array gives an empty vector.
      if (!element) return std::unexpected(std::move(element.error()));
      elements.push_back(std::move(*element));
    }
    return elements;
  } else {
    const auto number = integer<T>(member);
    if (!number) return expected(path, integer_name<T>(), member);
    return *number;
  }
}

// The getters are defined in this source file, so other files can link only against the types
// instantiated below.
#define HALVANE_JSON_READABLE(T)                                   \
  template Result<T> ObjectReader::get<T>(std::string_view) const; \
  template Result<std::optional<T>> ObjectReader::get_optional<T>(std::string_view) const;
HALVANE_JSON_READABLE(std::string)
HALVANE_JSON_READABLE(bool)
HALVANE_JSON_READABLE(std::uint64_t)
HALVANE_JSON_READABLE(std::uint32_t)
HALVANE_JSON_READABLE(std::uint16_t)
HALVANE_JSON_READABLE(std::int64_t)
HALVANE_JSON_READABLE(double)
HALVANE_JSON_READABLE(std::vector<std::string>)
HALVANE_JSON_READABLE(ObjectReader)
HALVANE_JSON_READABLE(std::vector<ObjectReader>)
#undef HALVANE_JSON_READABLE

}  // namespace halvane::json
