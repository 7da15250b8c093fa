#pragma once
// Base64 as the push module writes it: the standard alphabet with padding (the protected
// registration) and the URL-safe alphabet without padding (keys, salts, tokens). Decoding is
// strict: a character of the other alphabet, wrong padding or stray low bits refuse the text.

#include <optional>
#include <string>
#include <string_view>

namespace halvane::gui::push {

std::string encode_base64(std::string_view bytes);
std::optional<std::string> decode_base64(std::string_view text);

std::string encode_base64url(std::string_view bytes);
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace halvane::gui::push
