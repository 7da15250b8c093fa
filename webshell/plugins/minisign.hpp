#pragma once
// Minisign signatures (Ed25519, plain or over the BLAKE2b-512 hash of the data), as the update
// host signs application packages.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::webshell::minisign {

// Verifies `signature` over `data` with `public_key`. Both may be given as minisign's files (an
// untrusted comment line, then the Base64 lines) or as the Base64 of such a file; a bare key may
// also be its one Base64 line. Checks the key id, the signature, and the global signature over the
// trusted comment. The trusted comment, once verified.
Result<std::string> verify(std::string_view public_key, std::string_view signature, std::string_view data);

// Standard Base64 with padding; none on a bad character or length.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace halvane::webshell::minisign
