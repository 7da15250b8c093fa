/*
 * Reads one named file whole through a single descriptor: open, check type and size with `fstat`,
 * then read to the end. Because the checks use the open descriptor and not the path, they describe
 * the same file that is read, even if the path is replaced meanwhile.
 */
#include "ipc/caller_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvane::daemon {
namespace {

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_named_file(const NamedFile& file) {
  const std::string path = file.path.string();
  // Non-blocking, so that a FIFO never holds the open; it is refused below.
  FileDescriptor in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) {
    const int err = errno;
    // ENOTDIR means that a parent in the path is not a folder, as in "config.ovpn/below", so it
    // counts as not found.
    if (err == ENOENT || err == ENOTDIR) return fail(fmt::format("{} file not found: {}", file.what, path));
    if (err == EACCES || err == EPERM) return fail(fmt::format("{} file not readable: {}", file.what, path));
    return fail(fmt::format("Failed to read {} file: {}", file.what, path), std::string(std::strerror(err)));
  }
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) return fail(fmt::format("Failed to read {} file: {}", file.what, path));
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} file is not a regular file: {}", file.what, path));
  if (static_cast<std::size_t>(info.st_size) > kMaxCallerFileBytes)
    return fail(fmt::format("{} file too large: {}", file.what, path));

  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(in.fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(fmt::format("Failed to read {} file: {}", file.what, path), std::string(std::strerror(errno)));
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    // The size checked above can be out of date if the file grows during the read. At most 64 full
    // chunks of 65536 bytes fit the limit of 4194304; one more byte ends the read.
    if (bytes.size() > kMaxCallerFileBytes) return fail(fmt::format("{} file too large: {}", file.what, path));
  }
  return bytes;
}

}  // namespace halvane::daemon
