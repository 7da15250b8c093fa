#pragma once
// The MCS protocol's frames and the messages that the listener sends and reads: the login
// request, the login answer's error, and the data message stanza with its application data and
// raw payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace halvane::gui::push {

// Frame tags.
inline constexpr std::uint8_t kHeartbeatPingTag = 0;
inline constexpr std::uint8_t kHeartbeatAckTag = 1;
inline constexpr std::uint8_t kLoginRequestTag = 2;
inline constexpr std::uint8_t kLoginResponseTag = 3;
inline constexpr std::uint8_t kCloseTag = 4;
inline constexpr std::uint8_t kDataMessageTag = 8;
// The protocol version the client announces before its login.
inline constexpr std::uint8_t kMcsVersion = 41;

struct LoginFields {
  std::string domain;
  std::int64_t device_id = 0;
  std::uint64_t security_token = 0;
  std::vector<std::string> persistent_ids;
};

// The login request message (without its frame).
std::string login_request(const LoginFields& fields);

struct McsFrame {
  std::uint8_t tag = 0;
  std::string payload;
};

// The largest frame payload the program accepts.
inline constexpr std::size_t kMaxFramePayload = 1 << 20;

// A whole frame: the tag, the payload's length as a varint, the payload.
std::string frame(std::uint8_t tag, std::string_view payload);

// The complete frame at the front of `buffer`, removed from it; none while the buffer holds only
// part of one. Fails for a length that does not decode or a payload over kMaxFramePayload.
Result<std::optional<McsFrame>> take_frame(std::string& buffer);

// Fails when the login answer carries an error, or does not decode.
Status check_login_response(std::string_view payload);

struct DataMessage {
  std::optional<std::string> persistent_id;
  std::vector<std::pair<std::string, std::string>> app_data;
  std::optional<std::string> raw_data;

  // The value of the first application-data entry `key`.
  std::optional<std::string_view> app_value(std::string_view key) const;
};

Result<DataMessage> decode_data_message(std::string_view payload);

}  // namespace halvane::gui::push
