#pragma once
// The multipart answer of the manifest endpoint: the boundary of its content type, its parts with
// their bodies byte for byte (the bytes the signature covers), and the "expo-signature" header.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane::gui {

struct MultipartPart {
  std::string name;  // the content-disposition's name="..." parameter; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, both trimmed
  std::string body;
};

// The "boundary=" parameter of a content type, quotes kept; nothing when there is none or the
// value holds anything but visible ASCII and tab.
std::optional<std::string> boundary_of(std::string_view content_type);

// The parts between the delimiters "--<boundary>", in order, up to the closing delimiter. One line
// break (CR LF, else LF) after each delimiter and before the next is removed; a part whose
// headers do not end in an empty line is skipped.
std::vector<MultipartPart> split_multipart(std::string_view body, std::string_view boundary);

// The value of the first "expo-signature" header.
std::optional<std::string> find_part_header(const std::vector<std::pair<std::string, std::string>>& headers);

// The "sig=" item of an "expo-signature" value, quotes removed.
std::optional<std::string> parse_signature_param(std::string_view value);

}  // namespace halvane::gui
