#pragma once
// Files that a caller names, read with the caller's own rights: the daemon
// never reads on a caller's behalf what that caller could not read itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ipc/caller.hpp"

namespace halvane::daemon {

// Largest file a caller may name.
inline constexpr std::size_t kMaxCallerFileBytes = 4194304;

struct NamedFile {
  std::filesystem::path path;
  std::string_view what;  // how errors name it: "Config", "Auth"
};

// Reads one file whole with the calling thread's rights. It must be a regular
// file (a FIFO or a device is never opened for reading) of at most
// kMaxCallerFileBytes. Errors: "{what} file not found: {path}", "{what} file
// not readable: {path}", "{what} file is not a regular file: {path}",
// "{what} file too large: {path}", "Failed to read {what} file: {path}".
Result<std::string> read_named_file(const NamedFile& file);

// Reads `files` in order with the calling thread's rights; the first error ends it.
Result<std::vector<std::string>> read_named_files(const std::vector<NamedFile>& files);

// Reads `files` in order for the caller at `peer`; blocks, so it runs on the
// blocking pool.
using CallerFileReader =
    std::function<Result<std::vector<std::string>>(const CallPeer& peer, const std::vector<NamedFile>& files)>;

// The daemon's reader: identifies the calling process from the connection to
// `server_port` and reads the files with its user's rights. A caller that
// cannot be identified, or whose user the daemon cannot act as, is refused.
CallerFileReader caller_file_reader(std::uint16_t server_port);

}  // namespace halvane::daemon
