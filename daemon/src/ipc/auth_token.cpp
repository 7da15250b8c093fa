#include "ipc/auth_token.hpp"

#include "base/hex.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "known_folders/known_folders.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::auth";
constexpr std::string_view kTokenFile = "auth_token";

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string last_os_error() { return fs::os_error_text(errno); }

// Opens the token folder without following a link and makes sure that only
// this account can change what is in it.
Result<int> open_token_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return fail(
        fmt::format("Failed to create auth token directory {}: {}", folder.string(), error.message()));

  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return fail(fmt::format("Failed to open auth token directory {}: {}", folder.string(), last_os_error()));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(fmt::format("Auth token directory {} is not owned by the daemon's account", folder.string()));
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(fd, info.st_mode & 0755) != 0) {
    ::close(fd);
    return fail(fmt::format("Auth token directory {} is writable by others", folder.string()));
  }
  return fd;
}

}  // namespace

Result<AuthToken> generate_auth_token() {
  AuthToken token{};
  if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1) {
    return fail("Failed to generate random auth token");
  }
  return token;
}

std::string auth_token_hex(const AuthToken& token) {
  return hex::encode(token);
}

std::filesystem::path auth_token_path(const Branding& branding) {
  return known_folders::program_data() / branding.brand_name / "run" / kTokenFile;
}

Status write_auth_token(const Branding& branding, const AuthToken& token) {
  const std::filesystem::path path = auth_token_path(branding);
  auto opened = open_token_folder(path.parent_path());
  if (!opened) return std::unexpected(opened.error());
  const Descriptor folder(*opened);

  const std::string temporary = fmt::format(".{}.{}.tmp", kTokenFile, ::getpid());
  ::unlinkat(folder.get(), temporary.c_str(), 0);
  const std::string text = auth_token_hex(token);
  {
    const Descriptor file(::openat(folder.get(), temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0 || ::fchmod(file.get(), 0644) != 0 ||
        ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      const std::string cause = last_os_error();
      ::unlinkat(folder.get(), temporary.c_str(), 0);
      return fail(fmt::format("Failed to write auth token to {}: {}", path.string(), cause));
    }
  }
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), std::string(kTokenFile).c_str()) != 0) {
    const std::string cause = last_os_error();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return fail(fmt::format("Failed to write auth token to {}: {}", path.string(), cause));
  }
  log::info(kTarget, "Auth token written to {}", path.string());
  return {};
}

std::optional<std::string_view> check_authorization(std::optional<std::string_view> value,
                                                    const AuthToken& token) {
  if (!value) return "Missing auth token";
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return "Invalid authorization header encoding";
  }
  if (value->size() % 2 != 0) return "Invalid authorization token format";
  std::string decoded(value->size() / 2, '\0');
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const int high = hex::digit_value((*value)[2 * i]);
    const int low = hex::digit_value((*value)[2 * i + 1]);
    if (high < 0 || low < 0) return "Invalid authorization token format";
    decoded[i] = static_cast<char>(high << 4 | low);
  }
  if (decoded.size() != token.size() || CRYPTO_memcmp(decoded.data(), token.data(), token.size()) != 0) {
    return "Invalid auth token";
  }
  return std::nullopt;
}

}  // namespace halvane::daemon
