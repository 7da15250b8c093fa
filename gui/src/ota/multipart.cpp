/*
 * Cuts a multipart body into parts and picks single values out of header text. A caller takes the
 * boundary from the content type with boundary_of(), passes it to split_multipart(), then looks in
 * a part's headers with find_part_header() and gives the value found to parse_signature_param().
 * The helpers work on views into the caller's text, and strings are copied when a part or result
 * is built, so results do not depend on the input's lifetime.
 */
#include "ota/multipart.hpp"

#include <algorithm>

namespace halvane::gui {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  // Text made of spaces alone has no first character to keep, and the subtraction below would be
  // meaningless.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Keeps empty pieces, so "a,,b" gives three and empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<MultipartPart> read_part(std::string_view piece) {
  std::string_view separator = "\r\n\r\n";
  std::size_t at = piece.find(separator);
  // Bare line feeds are tried when the piece has no CR LF empty line; the separator is kept
  // because its length, 4 or 2, decides where the body starts.
  if (at == std::string_view::npos) {
    separator = "\n\n";
    at = piece.find(separator);
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view head = piece.substr(0, at);
  std::string_view body = piece.substr(at + separator.size());
  // Just one line break goes, as it belongs to the delimiter that follows. A body sent as "{}\r\n"
  // keeps its own break, which matters where a signature covers the exact bytes.
  if (body.ends_with("\r\n")) {
    body.remove_suffix(2);
  } else if (body.ends_with('\n')) {
    body.remove_suffix(1);
  }
  MultipartPart part;
  part.body = std::string(body);
  for (std::string_view line : split(head, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first colon divides the line, so a value may contain more of them. Lines without one are
    // dropped.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(trim(line.substr(0, colon)));
    std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      if (auto start = value.find("name=\""); start != std::string_view::npos) {
        std::string_view rest = value.substr(start + 6);
        part.name = std::string(rest.substr(0, rest.find('"')));
      }
    }
    part.headers.emplace_back(std::move(name), std::string(value));
  }
  return part;
}

}  // namespace

std::optional<std::string> boundary_of(std::string_view content_type) {
  // The whole header value is checked before it is split, so an unprintable character outside the
  // boundary parameter also gives nothing.
  bool visible = std::all_of(content_type.begin(), content_type.end(),
                             [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
  if (!visible) return std::nullopt;
  for (std::string_view piece : split(content_type, ';')) {
    piece = trim(piece);
    if (piece.starts_with("boundary=")) return std::string(trim(piece.substr(9)));
  }
  return std::nullopt;
}

// With boundary "b", the body "--b\r\nH: 1\r\n\r\nhi\r\n--b--" yields one part whose body is "hi";
// the piece after the second delimiter starts with "--" and ends the loop. Text before the first
// delimiter is ignored.
std::vector<MultipartPart> split_multipart(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<MultipartPart> parts;
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    std::size_t start = at + delimiter.size();
    std::size_t next = body.find(delimiter, start);
    // Without a further delimiter the piece runs to the end of the body, and the loop stops after
    // it.
    std::string_view piece = body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (piece.starts_with("\r\n")) {
      piece.remove_prefix(2);
    } else if (piece.starts_with('\n')) {
      piece.remove_prefix(1);
    }
    if (piece.starts_with("--")) break;
    if (auto part = read_part(piece)) parts.push_back(std::move(*part));
    at = next;
  }
  return parts;
}

std::optional<std::string> find_part_header(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    // An exact comparison is enough because read_part() lower-cases names; headers from elsewhere
    // must be lower-cased first.
    if (name == "expo-signature") return value;
  }
  return std::nullopt;
}

// For example, sig="abc", keyid="main" gives abc. The first matching item wins, and without one
// the result is empty.
std::optional<std::string> parse_signature_param(std::string_view value) {
  for (std::string_view item : split(value, ',')) {
    item = trim(item);
    if (!item.starts_with("sig=")) continue;
    item.remove_prefix(4);
    while (item.starts_with('"')) item.remove_prefix(1);
    while (item.ends_with('"')) item.remove_suffix(1);
    return std::string(item);
  }
  return std::nullopt;
}

}  // namespace halvane::gui
