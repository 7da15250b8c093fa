#include "crypto/key_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <variant>

#include "base/fs.hpp"
#include "base/log.hpp"

namespace halvane::daemon {
namespace {

constexpr const char* kTarget = "halvane_daemon::crypto::aes";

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

enum class Existing { Missing };

// The key in `path`; Existing::Missing when there is no such file.
std::expected<ConfigKey, std::variant<Existing, Error>> read_key(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(Existing::Missing);
    return std::unexpected(Error("Failed to read key file", fs::os_error_text(errno)));
  }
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
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error("Failed to read key file", fs::os_error_text(errno)));
    if (n == 0) return std::unexpected(Error(fmt::format("Key file has wrong size ({} bytes)", got)));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

Result<ConfigKey> from_read(std::expected<ConfigKey, std::variant<Existing, Error>> read) {
  if (read) return *read;
  if (const Error* error = std::get_if<Error>(&read.error())) return std::unexpected(*error);
  return fail("Failed to read key file", fs::os_error_text(ENOENT));
}

// Writes a new key to a private temporary file and links it in as `path`, so
// that the key file appears whole or not at all and an existing one is never
// replaced. False when another writer created the key file first.
Result<bool> create_key(const std::filesystem::path& path, const ConfigKey& key) {
  std::string temp = path.string() + ".XXXXXX";
  const mode_t old_mask = ::umask(077);
  Fd fd(::mkstemp(temp.data()));
  ::umask(old_mask);
  if (fd.get() < 0) return fail("Failed to write key file", fs::os_error_text(errno));
  struct Unlink {
    std::string path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink_temp{temp};
  if (::fchmod(fd.get(), 0600) != 0 ||
      ::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
      ::fsync(fd.get()) != 0) {
    return fail("Failed to write key file", fs::os_error_text(errno));
  }
  if (::link(temp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail("Failed to write key file", fs::os_error_text(errno));
  }
  return true;
}

}  // namespace

Result<ConfigKey> load_key(const std::filesystem::path& folder) {
  return from_read(read_key(folder / kKeyFileName));
}

Result<ConfigKey> load_or_create_key(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kKeyFileName;
  auto existing = read_key(path);
  if (existing || std::holds_alternative<Error>(existing.error())) return from_read(std::move(existing));

  ConfigKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("Random generation failed");
  auto created = create_key(path, key);
  if (!created) return std::unexpected(created.error());
  if (!*created) return from_read(read_key(path));  // another request created it meanwhile
  log::info(kTarget, "Generated new encryption key at {}", path.string());
  return key;
}

Result<ConfigKey> open_config_cipher(const std::filesystem::path& folder) {
  auto key = load_or_create_key(folder);
  if (!key) return fail("Encryption key error", key.error());
  return key;
}

}  // namespace halvane::daemon
