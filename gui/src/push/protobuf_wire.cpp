/*
 * Encodes and decodes the protobuf wire format, where a field is a varint key (number * 8 + wire
 * type) followed by its value. Reader::next() hands out one field a call and stops for good at the
 * first malformed one, so callers ask failed() after the loop to tell an error from the end.
 */
#include "push/protobuf_wire.hpp"

namespace halvane::gui::push::wire {

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void put_varint_field(std::string& out, std::uint32_t number, std::uint64_t value) {
  put_varint(out, std::uint64_t(number) << 3);
  put_varint(out, value);
}

void put_fixed64_field(std::string& out, std::uint32_t number, std::uint64_t value) {
  put_varint(out, (std::uint64_t(number) << 3) | 1);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_bytes_field(std::string& out, std::uint32_t number, std::string_view bytes) {
  put_varint(out, (std::uint64_t(number) << 3) | 2);
  put_varint(out, bytes.size());
  out += bytes;
}

std::optional<std::uint64_t> take_varint(std::string_view& in) {
  std::uint64_t value = 0;
  // Ten bytes at most, with shifts from 0 to 63.
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    value |= std::uint64_t(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::optional<Field> Reader::next() {
  if (rest_.empty() || failed_) return std::nullopt;
  auto key = take_varint(rest_);
  Field field;
  // Protobuf field numbers run from 1 to 2^29 - 1.
  if (key && (*key >> 3) > 0 && (*key >> 3) <= 0x1fffffff) {
    field.number = static_cast<std::uint32_t>(*key >> 3);
    field.wire_type = static_cast<std::uint32_t>(*key & 7);
    std::optional<std::uint64_t> length;
    switch (field.wire_type) {
      case 0:
        if (auto value = take_varint(rest_)) {
          field.value = *value;
          return field;
        }
        break;
      case 1:
      case 5: {
        const std::size_t size = field.wire_type == 1 ? 8 : 4;
        if (rest_.size() < size) break;
        for (std::size_t i = 0; i < size; ++i) field.value |= std::uint64_t(std::uint8_t(rest_[i])) << (8 * i);
        rest_.remove_prefix(size);
        return field;
      }
      case 2:
        length = take_varint(rest_);
        // Without this check, substr() would quietly shorten a field that is cut off.
        if (!length || *length > rest_.size()) break;
        // A view into the reader's input, not a copy.
        field.bytes = rest_.substr(0, *length);
        rest_.remove_prefix(*length);
        return field;
      default:
        break;
    }
  }
  failed_ = true;
  return std::nullopt;
}

}  // namespace halvane::gui::push::wire
