#pragma once
// The few Protocol Buffers wire forms that the push protocol needs, written by hand: a writer of
// varint, fixed64 and length-delimited fields, and a reader that walks the fields of a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::gui::push::wire {

void put_varint(std::string& out, std::uint64_t value);
void put_varint_field(std::string& out, std::uint32_t number, std::uint64_t value);
void put_fixed64_field(std::string& out, std::uint32_t number, std::uint64_t value);
void put_bytes_field(std::string& out, std::uint32_t number, std::string_view bytes);

// A varint at the start of `in`, removed from it; nullopt when `in` ends first or it is too long.
std::optional<std::uint64_t> take_varint(std::string_view& in);

struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;  // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
  std::uint64_t value = 0;      // varint and fixed values
  std::string_view bytes;       // length-delimited values
};

// Walks the fields of one message; groups are refused.
class Reader {
 public:
  explicit Reader(std::string_view message) : rest_(message) {}
  // The next field, or nullopt at the end or on a malformed field (then failed() is true).
  std::optional<Field> next();
  bool failed() const { return failed_; }

 private:
  std::string_view rest_;
  bool failed_ = false;
};

}  // namespace halvane::gui::push::wire
