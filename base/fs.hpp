#pragma once
// File helpers for files that must never be read half-written or through a
// planted link.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::fs {

// Whether the new file's bytes reach the disk before it replaces the old one:
// files that must survive a crash of the machine are flushed.
enum class Durability { Flushed, Unflushed };

// Writes `bytes` to a new temporary file beside `path` (created exclusively,
// never through a link) and renames it over `path`. A reader sees the old file
// or the new one, never a part. `mode` applies to the new file; on Windows the
// new file takes its folder's inherited permissions instead.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                         Durability durability = Durability::Flushed);

// Removes the file at `path` (a link itself, never what it leads to); false
// when there is nothing at `path`.
Result<bool> remove_file(const std::filesystem::path& path);

// Reads a whole file, refusing to follow a link at `path` itself.
Result<std::string> read_file_no_follow(const std::filesystem::path& path);

// The text of an errno value, as the file-system errors are reported.
std::string os_error_text(int err);

}  // namespace halvane::fs
