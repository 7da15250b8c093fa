/*
 * Builds the login request, puts messages into frames and takes them out again, and decodes the
 * protobuf messages inside. Incoming bytes go through take_frame(), which is called again on the
 * same growing buffer until a frame is whole, and its payload then goes to the decoder for its
 * kind. The decoders pass over fields they do not use, so a message with additional ones still
 * decodes.
 */
#include "push/mcs_messages.hpp"

#include <cstdio>

#include "push/protobuf_wire.hpp"

namespace halvane::gui::push {

namespace {

std::string hex_of(std::int64_t value) {
  char text[17];
  // The unsigned cast gives a negative id its two's complement digits: -1 becomes sixteen f's,
  // which with the terminator just fill `text`.
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(static_cast<std::uint64_t>(value)));
  return text;
}

}  // namespace

std::string login_request(const LoginFields& fields) {
  const std::string device = std::to_string(fields.device_id);
  std::string setting;
  wire::put_bytes_field(setting, 1, "new_vc");
  wire::put_bytes_field(setting, 2, "1");
  std::string out;
  wire::put_bytes_field(out, 1, "chrome-63.0.3234.0");
  wire::put_bytes_field(out, 2, fields.domain);
  wire::put_bytes_field(out, 3, device);
  wire::put_bytes_field(out, 4, device);
  wire::put_bytes_field(out, 5, std::to_string(fields.security_token));
  wire::put_bytes_field(out, 6, "android-" + hex_of(fields.device_id));
  wire::put_bytes_field(out, 8, setting);
  // Field 10 is repeated, one entry for each id; an empty list writes nothing.
  for (const auto& id : fields.persistent_ids) wire::put_bytes_field(out, 10, id);
  wire::put_varint_field(out, 12, 0);
  wire::put_varint_field(out, 14, 1);
  wire::put_varint_field(out, 16, 2);
  wire::put_varint_field(out, 17, 1);
  return out;
}

std::string frame(std::uint8_t tag, std::string_view payload) {
  std::string out(1, static_cast<char>(tag));
  wire::put_varint(out, payload.size());
  out += payload;
  return out;
}

Result<std::optional<McsFrame>> take_frame(std::string& buffer) {
  if (buffer.empty()) return std::nullopt;
  std::string_view rest(buffer);
  const auto tag = static_cast<std::uint8_t>(rest.front());
  rest.remove_prefix(1);
  auto length = wire::take_varint(rest);
  if (!length) {
    if (rest.size() >= 10) return fail("the frame's length does not decode");
    return std::nullopt;
  }
  // Checked before the payload has arrived, so a huge length fails at once and the caller does not
  // go on gathering bytes for it.
  if (*length > kMaxFramePayload) return fail("the frame is larger than 1 MiB");
  // Only the view has moved; the buffer is unchanged, and the next call decodes the tag and length
  // again.
  if (rest.size() < *length) return std::nullopt;
  McsFrame frame{tag, std::string(rest.substr(0, *length))};
  // The size difference is the length of the header. With 5 bytes buffered, a 2-byte header and a
  // payload of 2, `rest` has 3, so 5 - 3 + 2 = 4 bytes go and the next frame's first byte stays.
  buffer.erase(0, buffer.size() - rest.size() + *length);
  return frame;
}

Status check_login_response(std::string_view payload) {
  wire::Reader reader(payload);
  while (auto field = reader.next()) {
    if (field->number != 3 || field->wire_type != 2) continue;
    std::uint64_t code = 0;
    std::string message;
    wire::Reader error(field->bytes);
    // The presence of field 3 is already the refusal; a code or message that is absent from it is
    // reported as 0 or left out.
    while (auto member = error.next()) {
      if (member->number == 1 && member->wire_type == 0) code = member->value;
      if (member->number == 2 && member->wire_type == 2) message = std::string(member->bytes);
    }
    return fail("the service refused the login", "error " + std::to_string(code) + (message.empty() ? "" : " " + message));
  }
  if (reader.failed()) return fail("the login answer does not decode");
  return {};
}

// The view points into app_data, so the message must outlive it.
std::optional<std::string_view> DataMessage::app_value(std::string_view key) const {
  for (const auto& [name, value] : app_data)
    if (name == key) return value;
  return std::nullopt;
}

Result<DataMessage> decode_data_message(std::string_view payload) {
  DataMessage message;
  wire::Reader reader(payload);
  while (auto field = reader.next()) {
    if (field->wire_type != 2) continue;
    if (field->number == 7) {
      std::pair<std::string, std::string> entry;
      wire::Reader app_data(field->bytes);
      while (auto member = app_data.next()) {
        if (member->wire_type != 2) continue;
        if (member->number == 1) entry.first = std::string(member->bytes);
        if (member->number == 2) entry.second = std::string(member->bytes);
      }
      if (app_data.failed()) return fail("the data message does not decode");
      // An entry without a key or a value is kept, with an empty string in its place.
      message.app_data.push_back(std::move(entry));
    } else if (field->number == 9) {
      message.persistent_id = std::string(field->bytes);
    } else if (field->number == 21) {
      message.raw_data = std::string(field->bytes);
    }
  }
  if (reader.failed()) return fail("the data message does not decode");
  return message;
}

}  // namespace halvane::gui::push
