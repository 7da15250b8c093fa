#pragma once
// How every handler of the control service answers: the two shapes of
// `Response`, compact JSON payloads with sorted keys, bounded response
// channels, and the field limits checked before any work.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/channel.hpp"
#include "base/json.hpp"
#include "proto/messages.hpp"

namespace halvane::daemon {

// A handler's answer: the stream ends when every sender is gone; a send fails
// once the client has gone.
using ResponseChannel = async::Channel<proto::Response>;
using ResponseStream = ResponseChannel::Receiver;
using ResponseSender = ResponseChannel::Sender;

// `success` set, the payload, no message.
proto::Response make_success_response(std::string command, std::string payload);
// `error` set, the message, no payload.
proto::Response make_error_response(std::string command, std::string message);

// A stream that yields `response` and ends.
ResponseStream single_response_stream(proto::Response response);

// Compact JSON, keys in ascending byte order, UTF-8 as it is.
std::string payload_text(const json::SortedValue& payload);

// The pieces of `text` between separators, in order, each trimmed of white
// space; empty pieces are kept.
std::vector<std::string> split_trimmed(std::string_view text, char separator);

struct FieldLimit {
  std::string_view name;
  std::string_view value;
  std::size_t max_bytes;
};

// "<name> too long (max <limit> chars)" for the first field, in the given
// order, whose length in bytes exceeds its limit.
std::optional<std::string> field_limit_error(std::initializer_list<FieldLimit> fields);

// The limits on a start request's `cli_mode`, whether or not it is enabled:
// executable, number of arguments, each argument.
std::optional<std::string> cli_mode_limit_error(const proto::CliModeConfig& cli_mode);

}  // namespace halvane::daemon
