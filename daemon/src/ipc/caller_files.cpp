/*
 * Reads files named by the other end of a control connection under that process's rights. The peer
 * address and the server port give a process id, and the reads then run inside `with_rights_of`
 * for that id, on the calling thread's time.
 */
#include "ipc/caller_files.hpp"

#include <optional>

#include "platform/user_rights.hpp"

namespace halvane::daemon {

Result<std::vector<std::string>> read_named_files(const std::vector<NamedFile>& files) {
  std::vector<std::string> contents;
  for (const auto& file : files) {
    auto bytes = read_named_file(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    contents.push_back(std::move(*bytes));
  }
  return contents;
}

CallerFileReader caller_file_reader(std::uint16_t server_port) {
  return [server_port](const CallPeer& peer, const std::vector<NamedFile>& files) -> Result<std::vector<std::string>> {
    const auto pid = calling_process(peer, server_port);
    if (!pid) return std::unexpected(pid.error());
    // The callback fills this in; a failed status returns first, before the optional is
    // dereferenced.
    std::optional<Result<std::vector<std::string>>> read;
    const Status acted = with_rights_of(*pid, [&] { read = read_named_files(files); });
    if (!acted) return std::unexpected(acted.error());
    return std::move(*read);
  };
}

}  // namespace halvane::daemon
