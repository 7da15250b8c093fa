#pragma once
// The key file on disk, one implementation per platform: read without
// following a link and checked for its type, owner and size; created whole
// and never over an existing one.

#include <expected>
#include <filesystem>
#include <variant>

#include "base/error.hpp"
#include "crypto/key_file.hpp"

namespace halvane::daemon::key_file_io {

enum class Existing { Missing };

// The key in `path`; Existing::Missing when there is no such file. Errors:
// "Failed to read key file" (with the system's cause), "Key file has wrong
// owner" (not the daemon's account), "Key file has wrong size ({} bytes)".
std::expected<ConfigKey, std::variant<Existing, Error>> read_key(const std::filesystem::path& path);

// Writes `key` to a new temporary file readable by the daemon's account alone
// and puts it in place as `path` without replacing anything there, so that the
// key file appears whole or not at all. False when another writer created the
// key file first. Errors: "Failed to write key file".
Result<bool> create_key(const std::filesystem::path& path, const ConfigKey& key);

}  // namespace halvane::daemon::key_file_io
