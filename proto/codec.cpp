/*
 * Turns message structs into Protobuf bytes and back without per-message code: M::fields hands a
 * visitor the number, name and value of a field, and overloads of field_len, put_field and
 * merge_value pick the wire form from the value's C++ type. Encoding measures a body before
 * writing it, because a sub-message's length precedes its bytes. Decoding moves one shared Reader
 * forward, merging known fields and skipping unknown ones. A failure travels outward through the
 * return values, and merge_field adds a path entry at each level.
 */
#include "proto/codec.hpp"

#include <fmt/core.h>

#include <bit>
#include <optional>

#include "base/paths.hpp"

namespace halvane::proto {

// Entries appear in the order they were pushed, innermost first, since merge_field records a field
// while the failure is on its way out. A bad key inside a peer reads "WireguardPeer.public_key:
// WireguardStartRequest.peers: " and then the description.
std::string DecodeError::to_string() const {
  std::string text = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : stack_) {
    text.append(message);
    text += '.';
    text.append(field);
    text += ": ";
  }
  text += description_;
  return text;
}

namespace {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// The enum value is the index, so the table must keep the enum's order. read_key rejects 6 and 7
// before casting, which keeps the index in range.
constexpr std::string_view wire_type_name(WireType type) {
  constexpr std::string_view kNames[] = {"Varint",     "SixtyFourBit", "LengthDelimited",
                                         "StartGroup", "EndGroup",     "ThirtyTwoBit"};
  return kNames[static_cast<std::size_t>(type)];
}

// Having kName is what separates message types from strings, bools and integers in the overload
// sets below.
template <class T>
concept Message = requires {
  T::kName;
};

// ---- encoding ----

std::size_t varint_len(std::uint64_t value) {
  // Seven bits fit in a byte, rounded up. The "| 1" makes zero count as one bit and so take one
  // byte; 300 has nine bits, giving (9 + 6) / 7 = 2.
  return (static_cast<std::size_t>(std::bit_width(value | 1)) + 6) / 7;
}
// The wire type can be left out: it fills the three low bits that the shift cleared and never
// changes the length.
std::size_t key_len(std::uint32_t number) { return varint_len(std::uint64_t{number} << 3); }

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits, which are seven bits of value and the continuation bit.
    // 300 goes out as 0xAC, then 0x02.
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_key(std::string& out, std::uint32_t number, WireType type) {
  put_varint(out, (std::uint64_t{number} << 3) | static_cast<std::uint64_t>(type));
}

// Declared ahead because the recursion is mutual: sub_len and put_sub call these for a nested
// message, and these call the field overloads again.
template <Message M>
std::size_t body_len(const M& message);
template <Message M>
void put_body(const M& message, std::string& out);

// Each field_len must count exactly what the put_field for the same type writes, or the length
// prefix of an enclosing message will be wrong.
std::size_t field_len(std::uint32_t number, const std::string& text) {
  return text.empty() ? 0 : key_len(number) + varint_len(text.size()) + text.size();
}
std::size_t field_len(std::uint32_t number, bool flag) { return flag ? key_len(number) + 1 : 0; }
std::size_t field_len(std::uint32_t number, std::uint32_t value) {
  return value == 0 ? 0 : key_len(number) + varint_len(value);
}
// Empty entries are counted, unlike a lone empty string, because dropping one would change the
// number of elements.
std::size_t field_len(std::uint32_t number, const std::vector<std::string>& texts) {
  std::size_t total = 0;
  for (const std::string& text : texts) total += key_len(number) + varint_len(text.size()) + text.size();
  return total;
}
template <Message M>
std::size_t sub_len(std::uint32_t number, const M& message) {
  const std::size_t len = body_len(message);
  return key_len(number) + varint_len(len) + len;
}
// Presence decides here, not content: a present message with all defaults still costs its key and
// a zero length.
template <Message M>
std::size_t field_len(std::uint32_t number, const std::optional<M>& message) {
  return message ? sub_len(number, *message) : 0;
}
template <Message M>
std::size_t field_len(std::uint32_t number, const std::vector<M>& messages) {
  std::size_t total = 0;
  for (const M& message : messages) total += sub_len(number, message);
  return total;
}

void put_text(std::string& out, std::uint32_t number, const std::string& text) {
  put_key(out, number, WireType::LengthDelimited);
  put_varint(out, text.size());
  out += text;
}
void put_field(std::string& out, std::uint32_t number, const std::string& text) {
  if (!text.empty()) put_text(out, number, text);
}
void put_field(std::string& out, std::uint32_t number, bool flag) {
  if (!flag) return;
  put_key(out, number, WireType::Varint);
  out.push_back(1);
}
void put_field(std::string& out, std::uint32_t number, std::uint32_t value) {
  if (value == 0) return;
  put_key(out, number, WireType::Varint);
  put_varint(out, value);
}
void put_field(std::string& out, std::uint32_t number, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) put_text(out, number, text);
}
template <Message M>
void put_sub(std::string& out, std::uint32_t number, const M& message) {
  put_key(out, number, WireType::LengthDelimited);
  // The body is measured again at each nesting level, as the length must be written before the
  // body.
  put_varint(out, body_len(message));
  put_body(message, out);
}
template <Message M>
void put_field(std::string& out, std::uint32_t number, const std::optional<M>& message) {
  if (message) put_sub(out, number, *message);
}
template <Message M>
void put_field(std::string& out, std::uint32_t number, const std::vector<M>& messages) {
  for (const M& message : messages) put_sub(out, number, message);
}

template <Message M>
std::size_t body_len(const M& message) {
  std::size_t total = 0;
  M::fields(message, [&total](std::uint32_t number, std::string_view, const auto& value) {
    total += field_len(number, value);
  });
  return total;
}

template <Message M>
void put_body(const M& message, std::string& out) {
  M::fields(message, [&out](std::uint32_t number, std::string_view, const auto& value) {
    put_field(out, number, value);
  });
}

// ---- decoding ----

// The bytes still to read. Sub-messages read from the same buffer and check
// their declared end afterwards, so a field that overruns its sub-message is
// told apart from one that overruns the whole buffer.
struct Reader {
  const unsigned char* pos;
  const unsigned char* end;

  std::size_t remaining() const { return static_cast<std::size_t>(end - pos); }
};

// nullopt: the step succeeded.
using Failure = std::optional<DecodeError>;

std::unexpected<DecodeError> failure(std::string description) {
  return std::unexpected(DecodeError(std::move(description)));
}

std::expected<std::uint64_t, DecodeError> read_varint(Reader& in) {
  std::uint64_t value = 0;
  // Ten groups of seven bits cover 64 bits with six to spare, so the tenth byte may only be 0 or
  // 1. Input that ends early, and a tenth byte that is too large, both leave the loop for the same
  // failure.
  for (int i = 0; i < 10; ++i) {
    if (in.pos == in.end) break;
    const unsigned char byte = *in.pos++;
    if (i == 9 && byte > 1) break;
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if (byte < 0x80) return value;
  }
  return failure("invalid varint");
}

struct Key {
  std::uint32_t number;
  WireType type;
};

std::expected<Key, DecodeError> read_key(Reader& in) {
  auto key = read_varint(in);
  if (!key) return std::unexpected(std::move(key.error()));
  // A key holds a 29-bit field number and three type bits, so a valid one fits in 32 bits.
  if (*key > 0xFFFFFFFFu) return failure(fmt::format("invalid key value: {}", *key));
  const std::uint64_t type = *key & 7;
  if (type > 5) return failure(fmt::format("invalid wire type value: {}", type));
  const auto number = static_cast<std::uint32_t>(*key >> 3);
  if (number == 0) return failure("invalid tag value: 0");
  return Key{number, static_cast<WireType>(type)};
}

Failure check_wire_type(WireType expected, WireType actual) {
  if (expected == actual) return std::nullopt;
  return DecodeError(
      fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual), wire_type_name(expected)));
}

// Moves past `len` bytes, or fails when the buffer holds fewer.
Failure advance(Reader& in, std::uint64_t len) {
  // Compared as a length before the pointer moves, so a huge declared length never forms a pointer
  // past the buffer.
  if (len > in.remaining()) return DecodeError("buffer underflow");
  in.pos += len;
  return std::nullopt;
}

// The cases either consume their bytes themselves and leave len at 0 (varints, groups) or set len
// for the final advance. A field inside a group gets one less depth, so with a budget of 100 the
// hundredth nested group may only be empty.
Failure skip_field(WireType type, std::uint32_t number, Reader& in, std::uint32_t depth) {
  if (depth == 0) return DecodeError("recursion limit reached");
  std::uint64_t len = 0;
  switch (type) {
    case WireType::Varint:
      if (auto value = read_varint(in); !value) return std::move(value.error());
      break;
    case WireType::SixtyFourBit:
      len = 8;
      break;
    case WireType::ThirtyTwoBit:
      len = 4;
      break;
    case WireType::LengthDelimited: {
      auto value = read_varint(in);
      if (!value) return std::move(value.error());
      len = *value;
      break;
    }
    case WireType::StartGroup:
      for (;;) {
        auto inner = read_key(in);
        if (!inner) return std::move(inner.error());
        // read_key has already consumed the closing key, so the loop can stop once the number
        // matches the group's own.
        if (inner->type == WireType::EndGroup) {
          if (inner->number != number) return DecodeError("unexpected end group tag");
          break;
        }
        if (Failure failed = skip_field(inner->type, inner->number, in, depth - 1)) return failed;
      }
      break;
    case WireType::EndGroup:
      return DecodeError("unexpected end group tag");
  }
  return advance(in, len);
}

template <Message M>
Failure merge_field(M& message, Key key, Reader& in, std::uint32_t depth);

Failure merge_value(std::string& text, WireType type, Reader& in, std::uint32_t) {
  if (Failure failed = check_wire_type(WireType::LengthDelimited, type)) return failed;
  auto len = read_varint(in);
  if (!len) return std::move(len.error());
  const unsigned char* start = in.pos;
  if (Failure failed = advance(in, *len)) return failed;
  const std::string_view bytes(reinterpret_cast<const char*>(start), static_cast<std::size_t>(*len));
  if (!paths::is_valid_utf8(bytes)) return DecodeError("invalid string value: data is not UTF-8 encoded");
  // Assigned only after the length and UTF-8 checks, and it replaces the text of an earlier
  // occurrence.
  text.assign(bytes);
  return std::nullopt;
}

Failure merge_value(bool& flag, WireType type, Reader& in, std::uint32_t) {
  if (Failure failed = check_wire_type(WireType::Varint, type)) return failed;
  auto value = read_varint(in);
  if (!value) return std::move(value.error());
  flag = *value != 0;
  return std::nullopt;
}

Failure merge_value(std::uint32_t& number, WireType type, Reader& in, std::uint32_t) {
  if (Failure failed = check_wire_type(WireType::Varint, type)) return failed;
  auto value = read_varint(in);
  if (!value) return std::move(value.error());
  // Keeps the low 32 bits of a wider varint instead of failing: 0x100000005 becomes 5.
  number = static_cast<std::uint32_t>(*value);
  return std::nullopt;
}

Failure merge_value(std::vector<std::string>& texts, WireType type, Reader& in, std::uint32_t depth) {
  std::string text;
  if (Failure failed = merge_value(text, type, in, depth)) return failed;
  texts.push_back(std::move(text));
  return std::nullopt;
}

// The declared length is checked against the whole buffer, but the fields inside are not held to
// stop. One that runs over it leaves pos beyond stop, which the last check reports: a peer
// declared as 2 bytes whose field takes 5 gives "delimited length exceeded".
template <Message M>
Failure merge_message(M& message, WireType type, Reader& in, std::uint32_t depth) {
  if (Failure failed = check_wire_type(WireType::LengthDelimited, type)) return failed;
  if (depth == 0) return DecodeError("recursion limit reached");
  auto len = read_varint(in);
  if (!len) return std::move(len.error());
  if (*len > in.remaining()) return DecodeError("buffer underflow");
  const unsigned char* stop = in.pos + *len;
  while (in.pos < stop) {
    auto key = read_key(in);
    if (!key) return std::move(key.error());
    if (Failure failed = merge_field(message, *key, in, depth - 1)) return failed;
  }
  if (in.pos != stop) return DecodeError("delimited length exceeded");
  return std::nullopt;
}

template <Message M>
Failure merge_value(std::optional<M>& message, WireType type, Reader& in, std::uint32_t depth) {
  // A repeated occurrence merges into the message already there, so fields it does not carry keep
  // their earlier values.
  if (!message) message.emplace();
  return merge_message(*message, type, in, depth);
}

template <Message M>
Failure merge_value(std::vector<M>& messages, WireType type, Reader& in, std::uint32_t depth) {
  // Decoded apart from the vector, so each occurrence adds a new element and a failed one adds
  // none.
  M message;
  if (Failure failed = merge_message(message, type, in, depth)) return failed;
  messages.push_back(std::move(message));
  return std::nullopt;
}

template <Message M>
Failure merge_field(M& message, Key key, Reader& in, std::uint32_t depth) {
  Failure result;
  bool known = false;
  // The number is matched at run time, while the merge_value overload is fixed by each member's
  // type. A failure inside a known field gains that field's name here; one from skip_field gets no
  // name at this level, only those of enclosing fields.
  M::fields(message, [&](std::uint32_t number, std::string_view name, auto& value) {
    if (known || number != key.number) return;
    known = true;
    result = merge_value(value, key.type, in, depth);
    if (result) result->push(M::kName, name);
  });
  if (!known) result = skip_field(key.type, key.number, in, depth);
  return result;
}

}  // namespace

// Takes a plain class to match the header's declaration, since Message is local to this source;
// body_len still applies the constraint.
template <class M>
std::size_t encoded_len(const M& message) {
  return body_len(message);
}

template <class M>
void encode_to(const M& message, std::string& out) {
  put_body(message, out);
}

template <class M>
Decoded<M> decode(std::string_view bytes) {
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  Reader in{start, start + bytes.size()};
  M message;
  // Empty input never enters the loop and yields a message with its defaults. The top level itself
  // costs no depth.
  while (in.pos < in.end) {
    auto key = read_key(in);
    if (!key) return std::unexpected(std::move(key.error()));
    if (Failure failed = merge_field(message, *key, in, kDecodeRecursionLimit)) {
      return std::unexpected(std::move(*failed));
    }
  }
  return message;
}

// The templates are defined in this source, so other sources can link only against the types
// instantiated here. A new message type needs its own line below.
#define HALVANE_PROTO_MESSAGE(M)                      \
  template std::size_t encoded_len<M>(const M&);      \
  template void encode_to<M>(const M&, std::string&); \
  template Decoded<M> decode<M>(std::string_view);

HALVANE_PROTO_MESSAGE(Response)
HALVANE_PROTO_MESSAGE(EmptyRequest)
HALVANE_PROTO_MESSAGE(CliModeConfig)
HALVANE_PROTO_MESSAGE(OpenVpnStartRequest)
HALVANE_PROTO_MESSAGE(OpenVpnStartFromFileRequest)
HALVANE_PROTO_MESSAGE(WireguardPeer)
HALVANE_PROTO_MESSAGE(WireguardStartRequest)
HALVANE_PROTO_MESSAGE(KillSwitchEnableRequest)
HALVANE_PROTO_MESSAGE(ShadowsocksStartRequest)

#undef HALVANE_PROTO_MESSAGE

}  // namespace halvane::proto
