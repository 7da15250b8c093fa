#pragma once
// The hash a manifest gives for each file of a front-end update.

#include <string>
#include <string_view>

namespace halvane::gui {

// SHA-256 of the bytes in unpadded base64url.
std::string file_hash(std::string_view bytes);

}  // namespace halvane::gui
