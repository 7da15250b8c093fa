#pragma once
// The Protocol Buffers wire form of the control messages, shared by the daemon
// and the GUI program. Encoding writes fields in ascending number and leaves
// defaults out; decoding accepts what any proto3 peer may send, skips unknown
// fields of every wire type, and fails with a text that names the path of
// fields that led to the failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/messages.hpp"

namespace halvane::proto {

// Nesting budget of one decode: each sub-message or group entered takes one.
inline constexpr std::uint32_t kDecodeRecursionLimit = 100;

class DecodeError {
 public:
  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  // Records the field that was being decoded, one level further out than the
  // entries already recorded.
  void push(std::string_view message, std::string_view field) { stack_.emplace_back(message, field); }

  // What went wrong, without the field path ("buffer underflow").
  const std::string& description() const { return description_; }
  // "failed to decode Protobuf message: ", one "Message.field: " per level from
  // the innermost outward, then the description.
  std::string to_string() const;

 private:
  std::string description_;
  std::vector<std::pair<std::string_view, std::string_view>> stack_;
};

template <class M>
using Decoded = std::expected<M, DecodeError>;

// For every message type of messages.hpp.
template <class M>
std::size_t encoded_len(const M& message);
// Appends the encoding of `message` to `out`.
template <class M>
void encode_to(const M& message, std::string& out);
template <class M>
std::string encode(const M& message) {
  std::string out;
  out.reserve(encoded_len(message));
  encode_to(message, out);
  return out;
}
// A fresh message from exactly `bytes`.
template <class M>
Decoded<M> decode(std::string_view bytes);

}  // namespace halvane::proto
