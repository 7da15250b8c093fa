#pragma once
// A Web Push application server's side of the "aesgcm" content encoding, for the tests and the
// bench: seals a record for a subscription's public key and authentication secret with a fresh
// P-256 key and salt, and gives the "crypto-key" and "encryption" texts that go with it.

#include <cstddef>
#include <string>
#include <string_view>

namespace halvane::testing {

struct SealedPush {
  std::string crypto_key;  // "dh=<sender's point, base64url>"
  std::string encryption;  // "salt=<16 bytes, base64url>"
  std::string raw_data;    // the sealed record and its tag
};

// A record as the sender pads it: the padding length (2 bytes, big-endian), that many zero
// bytes, then the content.
std::string padded_record(std::string_view content, std::size_t padding = 0);

// Seals `record` (built by padded_record, or malformed on purpose). Throws std::runtime_error
// when OpenSSL fails.
SealedPush seal_web_push(std::string_view receiver_public_key, std::string_view auth_secret, std::string_view record);

// The URL-safe base64 text without padding of `bytes`.
std::string base64url(std::string_view bytes);

}  // namespace halvane::testing
