#pragma once
// The code-signing check of every manifest answer and of the stored manifest: RSASSA-PKCS1-v1_5
// with SHA-256 under the public key of the pinned certificate.

#include <string_view>

#include "base/error.hpp"

namespace halvane::gui {

// Verifies `signature` (standard base64) over exactly `message` with the key of `certificate`
// (PEM text). Errors: "Invalid PEM encoding: ...", "Failed to decode PEM base64: ...", "Failed to
// parse X.509 certificate: ...", "Failed to encode SPKI: ...", "Failed to parse RSA public key:
// ...", "Failed to decode signature: ...", "Invalid signature format: ...", "Signature
// verification failed: ...". The certificate's dates, usages and own signature are not examined.
Status verify_signature_with(std::string_view certificate, std::string_view message, std::string_view signature);

// verify_signature_with the pinned certificate.
Status verify_manifest_signature(std::string_view message, std::string_view signature);

}  // namespace halvane::gui
