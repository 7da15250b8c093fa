/*
 * Builds the answers that handlers send and checks request fields against size limits. The
 * builders fill a Response by field name and leave the rest at its defaults;
 * single_response_stream wraps one such answer in a channel of its own. The limit checks return an
 * error text, or nothing when all is within bounds.
 */
#include "ipc/responses.hpp"

#include <fmt/core.h>

namespace halvane::daemon {
namespace {

// The messages in cli_mode_limit_error spell out 4096 and 50, so a change to either constant must
// be made there too.
constexpr std::size_t kCliTextLimit = 4096;
constexpr std::size_t kCliArgCountLimit = 50;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

proto::Response make_success_response(std::string command, std::string payload) {
  return {.command = std::move(command), .success = true, .payload = std::move(payload)};
}

proto::Response make_error_response(std::string command, std::string message) {
  return {.command = std::move(command), .error = true, .message = std::move(message)};
}

ResponseStream single_response_stream(proto::Response response) {
  auto [sender, stream] = ResponseChannel::bounded(1);
  // A fresh channel of capacity 1 always has room for its one response.
  sender.try_send(std::move(response));
  // The sender is destroyed on return, which ends the stream after the queued response.
  return std::move(stream);
}

std::string payload_text(const json::SortedValue& payload) { return json::dump_compact(payload); }

std::vector<std::string> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    // With no separator left, find gives npos, which min turns into the end of the text. For "a,"
    // the first end is 1, start becomes 2, and the last piece is empty.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    pieces.emplace_back(piece);
    if (end == text.size()) return pieces;
    start = end + 1;
  }
}

std::optional<std::string> field_limit_error(std::initializer_list<FieldLimit> fields) {
  for (const FieldLimit& field : fields) {
    if (field.value.size() > field.max_bytes) {
      return fmt::format("{} too long (max {} chars)", field.name, field.max_bytes);
    }
  }
  return std::nullopt;
}

std::optional<std::string> cli_mode_limit_error(const proto::CliModeConfig& cli_mode) {
  if (cli_mode.executable.size() > kCliTextLimit) return "cli_mode.executable too long (max 4096 chars)";
  if (cli_mode.args.size() > kCliArgCountLimit) return "cli_mode.args too many (max 50)";
  for (const std::string& arg : cli_mode.args) {
    if (arg.size() > kCliTextLimit) return "cli_mode arg too long (max 4096 chars)";
  }
  return std::nullopt;
}

}  // namespace halvane::daemon
