#pragma once
// The Web Push key material and the "aesgcm" content encoding of push payloads, with OpenSSL:
// ECDH on P-256 between the sender's key and ours, HKDF-SHA-256 with the authentication secret and
// the salt, AES-128-GCM over one record of at most 4096 bytes, then the padding removed.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "push/registration_record.hpp"

namespace halvane::gui::push {

// The largest payload: one record of 4096 bytes and its tag.
inline constexpr std::size_t kMaxAesgcmPayload = 4096 + 16;

// A new P-256 key pair and a random 16-byte authentication secret.
Result<PushKeys> generate_push_keys();

// The content of one "aesgcm" payload, given the sender's public point (65 bytes) and the salt
// (16 bytes). Fails for a payload that is too short or too long, a tag that does not match, or
// padding that is not a length and that many zero bytes.
Result<std::string> decrypt_aesgcm(const PushKeys& keys, std::string_view sender_public_key, std::string_view salt,
                                   std::string_view payload);

// The same, with the sender's key and the salt taken from the "crypto-key" text ("dh=" parameter)
// and the "encryption" text ("salt=" parameter), each in base64url; other parameters are skipped.
Result<std::string> decrypt_web_push(const PushKeys& keys, std::string_view crypto_key, std::string_view encryption,
                                     std::string_view payload);

}  // namespace halvane::gui::push
