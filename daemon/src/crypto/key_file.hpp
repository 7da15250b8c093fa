#pragma once
// The key file "daemon.key" of a configuration folder: exactly 32 raw bytes,
// readable only by the daemon's account. It is created once, exclusively, and
// never replaced: a file of the wrong size or owner is refused.

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace halvane::daemon {

using ConfigKey = std::array<std::uint8_t, 32>;

inline constexpr const char* kKeyFileName = "daemon.key";

// Reads the folder's key, creating it when there is none. Errors: "Failed to
// read key file", "Failed to write key file", "Random generation failed",
// "Key file has wrong size ({} bytes)", "Key file has wrong owner".
Result<ConfigKey> load_or_create_key(const std::filesystem::path& folder);

// Reads the folder's key; a missing key file is an error ("Failed to read key file").
Result<ConfigKey> load_key(const std::filesystem::path& folder);

// load_or_create_key, with "Encryption key error" around its error.
Result<ConfigKey> open_config_cipher(const std::filesystem::path& folder);

}  // namespace halvane::daemon
