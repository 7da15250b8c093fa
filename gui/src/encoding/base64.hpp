#pragma once
// Base64 in the two forms the program reads and writes: the standard alphabet with "=" padding
// (the signed manifest, signatures, the sealed push registration) and the URL-safe alphabet
// without padding (push keys, salts, tokens, file hashes). Decoding is strict and is the exact
// inverse of encoding: a character of the other alphabet, white space, a wrong or missing pad or
// a non-zero unused bit refuses the text with an error naming what is wrong.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::gui {

std::string encode_base64(std::string_view bytes);
Result<std::string> decode_base64(std::string_view text);

std::string encode_base64url(std::string_view bytes);
Result<std::string> decode_base64url(std::string_view text);

}  // namespace halvane::gui
