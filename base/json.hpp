#pragma once
// Strict JSON: one reader for every record the programs load (a repeated key, trailing text or a
// wrong type is an error that names where it happened), typed access by path, and writers that
// never throw.

#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvane::json {

// Members keep the order in which they were read or added.
using Value = nlohmann::ordered_json;
// Members are kept, and written, in ascending byte order of their keys.
using SortedValue = nlohmann::json;

class ObjectReader;

// The types an ObjectReader hands out.
template <class T>
concept Readable = std::same_as<T, std::string> || std::same_as<T, bool> || std::same_as<T, std::uint64_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint16_t> || std::same_as<T, std::int64_t> ||
    std::same_as<T, double> || std::same_as<T, std::vector<std::string>> || std::same_as<T, ObjectReader> ||
    std::same_as<T, std::vector<ObjectReader>>;

// Typed access to the members of one object value at a path such as "$", "$.killswitch" or
// "$.peers[2]". Errors read "<path of the member>: <problem>", e.g. "$.pid: missing" or
// "$.port: expected unsigned 16-bit integer, found 70000". Members that nobody asks for are ignored.
class ObjectReader {
 public:
  // Fails unless `value` is an object.
  static Result<ObjectReader> from(Value value, std::string path = "$");

  const std::string& path() const { return path_; }
  const Value& value() const { return *object_; }
  // Member names in document order.
  std::vector<std::string> keys() const;
  // True when the member is present, also when it is null.
  bool contains(std::string_view key) const;

  // The member converted to T: integers must be JSON integers within T's range (1.5, 1e3 and
  // negative numbers for unsigned types are refused), double takes any number, a list of strings
  // and a list of objects must be arrays of exactly those. A missing or null member is an error.
  template <Readable T>
  Result<T> get(std::string_view key) const;
  // As get, but a missing or null member gives std::nullopt.
  template <Readable T>
  Result<std::optional<T>> get_optional(std::string_view key) const;

 private:
  ObjectReader(std::shared_ptr<const Value> root, const Value* object, std::string path);
  const Value* find(std::string_view key) const;
  template <Readable T>
  Result<T> convert(const Value& member, const std::string& path) const;

  std::shared_ptr<const Value> root_;  // keeps the document alive for nested readers
  const Value* object_;
  std::string path_;
};

// Paths as the errors show them: "$.name", "$[\"odd key\"]" for a key that is no identifier, "$.peers[2]".
std::string member_path(std::string_view parent, std::string_view key);
std::string element_path(std::string_view parent, std::size_t index);

// Exactly one JSON value, optionally surrounded by white space. Fails with "Invalid JSON" and a
// cause that names the position or path: a syntax error, invalid UTF-8, text after the value,
// a key given twice in one object, a number too large for a double, or nesting deeper than 128.
Result<Value> parse(std::string_view text);
// parse, then require an object at "$".
Result<ObjectReader> read_object(std::string_view text);

// Writers: UTF-8 is written as it is; invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string dump_compact(const Value& value);
std::string dump_pretty(const Value& value, int indent = 2);
std::string dump_compact(const SortedValue& value);
std::string dump_pretty(const SortedValue& value, int indent = 2);

// `bytes` with every maximal invalid UTF-8 subpart replaced by one U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace halvane::json
