/*
 * Maps a JSON object or array onto a fixed list of fields, then hands out typed values by field
 * index. read() settles the shape and finds each value; the typed reads check types only when a
 * field is asked for.
 */
#include "commands/record_reader.hpp"

#include <fmt/format.h>

namespace halvane::gui {

Error invalid_type(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", json_type_text(value), expected));
}

Result<RecordReader> RecordReader::read(const Json& value, std::string_view record,
                                        std::span<const RecordField> fields) {
  RecordReader reader;
  // A null pointer means absent. The others point into `value`, which must therefore outlive the
  // reader.
  reader.values_.assign(fields.size(), nullptr);
  if (value.is_array()) {
    // Shorter arrays are accepted: with three fields, ["a"] fills the first and leaves two absent.
    if (value.size() > fields.size())
      return fail(fmt::format("invalid length {}, expected struct {} with at most {} elements", value.size(), record,
                              fields.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_null()) reader.values_[i] = &value[i];
    }
    return reader;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    bool seen = false;
    for (std::string_view key : fields[i].keys) {
      auto found = value.find(std::string(key));
      if (found == value.end()) continue;
      if (seen) return fail(fmt::format("duplicate field `{}`", fields[i].name));
      // Set before the null check, so a null under one key and a text under the other still count
      // as a duplicate.
      seen = true;
      if (!found->is_null()) reader.values_[i] = &*found;
    }
  }
  return reader;
}

Result<std::optional<std::string>> RecordReader::text(std::size_t index) const {
  const Json* value = values_[index];
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::uint32_t>> RecordReader::u32(std::size_t index) const {
  const Json* value = values_[index];
  if (value == nullptr) return std::optional<std::uint32_t>();
  if (!value->is_number_integer()) return std::unexpected(invalid_type(*value, "u32"));
  // A negative number is not held as unsigned, so -1 is refused here. 4294967295 passes and
  // 4294967296 does not.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > UINT32_MAX)
    return fail(fmt::format("invalid value: integer `{}`, expected u32", value->dump()));
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

Result<std::optional<std::int64_t>> RecordReader::i64(std::size_t index) const {
  const Json* value = values_[index];
  if (value == nullptr) return std::optional<std::int64_t>();
  if (!value->is_number_integer()) return std::unexpected(invalid_type(*value, "i64"));
  // The unsigned test comes first because a negative number read as uint64 would look huge.
  // 9223372036854775807 is the largest value accepted; a larger one would wrap to a negative.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return fail(fmt::format("invalid value: integer `{}`, expected i64", value->dump()));
  return value->get<std::int64_t>();
}

}  // namespace halvane::gui
