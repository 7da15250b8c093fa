#pragma once
// Records that commands take as one argument: a JSON object whose fields may have two key forms,
// or a JSON array holding the fields in their declared order. A missing key and null alike are
// absent; keys no field uses are ignored; a field given twice, under either form, is an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "commands/args.hpp"

namespace halvane::gui {

// One field: its name in errors (snake_case) and the keys it is read from.
struct RecordField {
  std::string_view name;
  std::vector<std::string_view> keys;
};

class RecordReader {
 public:
  // Fails on a value that is neither object nor array ("... expected struct <record>"), a field
  // given twice ("duplicate field `<name>`") or an array longer than the field list.
  static Result<RecordReader> read(const Json& value, std::string_view record, std::span<const RecordField> fields);

  // The value of field `index`; null when absent.
  const Json* field(std::size_t index) const { return values_[index]; }

  // Typed reads of one field (absent gives nullopt).
  Result<std::optional<std::string>> text(std::size_t index) const;
  Result<std::optional<std::uint32_t>> u32(std::size_t index) const;
  Result<std::optional<std::int64_t>> i64(std::size_t index) const;

 private:
  std::vector<const Json*> values_;
};

// "invalid type: <value>, expected <what>".
Error invalid_type(const Json& value, std::string_view expected);

}  // namespace halvane::gui
