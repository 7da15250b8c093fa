#pragma once
// The text forms of bytes that front-end updates use: standard base64 (strict: padding required,
// no white space, unused bits zero), unpadded base64url, and the SHA-256 file hash in that form.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::gui {

// Standard alphabet with "=" padding.
std::string encode_base64(std::string_view bytes);
// The exact inverse of encode_base64: any other text (a line break, a missing pad, a non-zero
// unused bit) is an error naming what is wrong.
Result<std::string> decode_base64(std::string_view text);

// URL-safe alphabet, no padding.
std::string encode_base64url(std::string_view bytes);

// SHA-256 of the bytes in unpadded base64url: the hash a manifest gives for each file.
std::string file_hash(std::string_view bytes);

}  // namespace halvane::gui
