/*
 * Reads and creates the key file with POSIX calls. Reading opens the file once and makes each
 * check on that descriptor. Creation fills a temporary file beside the target, syncs it and then
 * hard-links it to the final name, so a reader finds either no key or a complete one.
 */
#include "crypto/key_file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <variant>

#include "base/fs.hpp"

namespace halvane::daemon::key_file_io {
namespace {

// Owns one descriptor and closes it on every return path; a negative value means that the open
// failed and nothing is closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<ConfigKey, std::variant<Existing, Error>> read_key(const std::filesystem::path& path) {
  // With O_NOFOLLOW a symbolic link as the last component fails with an error other than ENOENT,
  // so it is reported and not mistaken for a missing key.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(Existing::Missing);
    return std::unexpected(Error("Failed to read key file", fs::os_error_text(errno)));
  }
  // Asks the open descriptor, not the path, so that type, owner and size belong to the very file
  // that is read below.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(Error("Failed to read key file", fs::os_error_text(errno)));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error("Failed to read key file", "not a regular file"));
  if (info.st_uid != ::geteuid()) return std::unexpected(Error("Key file has wrong owner"));
  if (info.st_size != static_cast<off_t>(sizeof(ConfigKey))) {
    return std::unexpected(Error(fmt::format("Key file has wrong size ({} bytes)", info.st_size)));
  }
  ConfigKey key{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for or be interrupted by a signal, so it goes on
  // until all 32 are in.
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error("Failed to read key file", fs::os_error_text(errno)));
    // The file shrank after its size was checked.
    if (n == 0) return std::unexpected(Error(fmt::format("Key file has wrong size ({} bytes)", got)));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// The new key is linked in as `path` from its temporary file.
Result<bool> create_key(const std::filesystem::path& path, const ConfigKey& key) {
  std::string temp = path.string() + ".XXXXXX";
  // Keeps group and others out from the moment mkstemp creates the file. The mask belongs to the
  // whole process, so it is put back at once.
  const mode_t old_mask = ::umask(077);
  Fd fd(::mkstemp(temp.data()));
  ::umask(old_mask);
  if (fd.get() < 0) return fail("Failed to write key file", fs::os_error_text(errno));
  // Removes the temporary name on every return. After a successful link this leaves the key file
  // untouched, since it is a second name for the same data.
  struct Unlink {
    std::string path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink_temp{temp};
  // The data must be on disk before the link makes it visible under the final name.
  if (::fchmod(fd.get(), 0600) != 0 ||
      ::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
      ::fsync(fd.get()) != 0) {
    return fail("Failed to write key file", fs::os_error_text(errno));
  }
  // link fails with EEXIST where rename would silently replace the other writer's key.
  if (::link(temp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail("Failed to write key file", fs::os_error_text(errno));
  }
  return true;
}

}  // namespace halvane::daemon::key_file_io
