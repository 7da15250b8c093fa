#pragma once
// AES-256-GCM for the stored start configurations. An encrypted file is the
// 12-byte nonce, the ciphertext and the 16-byte tag; no associated data.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::daemon {

inline constexpr std::size_t kConfigNonceSize = 12;
inline constexpr std::size_t kConfigTagSize = 16;

// Fails with "Random generation failed", "Invalid key length" or "Encryption failed".
Result<std::string> encrypt_config(std::span<const std::uint8_t> key, std::string_view plaintext);
// Fails with "Invalid key length" or "Decryption failed" (short data, wrong key, any changed byte).
Result<std::string> decrypt_config(std::span<const std::uint8_t> key, std::string_view data);

}  // namespace halvane::daemon
