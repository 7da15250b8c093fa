/*
 * Implements the file helpers with POSIX calls. A write fills an exclusively created temporary
 * file, then flushes if asked, closes and renames, in that order; a failure in any of these steps
 * unlinks the temporary file.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

namespace halvane::fs {
namespace {

// Owns one descriptor. Copying is deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes early so that the caller sees the result. fd_ becomes -1 even on failure, which keeps
  // the destructor from closing a number that may by then belong to another file.
  int release_and_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string temp_name_for(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format(".{}.{:016x}.tmp", path.filename().string(), generator());
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         Durability durability) {
  const std::filesystem::path temp = path.parent_path() / temp_name_for(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(os_error_text(errno));
  ::fchmod(fd.get(), mode);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since unlink may overwrite errno.
      const int err = errno;
      ::unlink(temp.c_str());
      return fail(os_error_text(err));
    }
    written += static_cast<size_t>(n);
  }
  const bool flushed = durability == Durability::Unflushed || ::fsync(fd.get()) == 0;
  if (!flushed || fd.release_and_close() != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  // Rename works only within one file system, hence a temporary file in the target's own folder.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

Result<bool> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(os_error_text(errno));
}

Result<std::string> read_file_no_follow(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open itself fail when the last component is a link, so no separate check
  // is needed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace halvane::fs
