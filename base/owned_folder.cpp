#include "base/owned_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace halvane::fs {
namespace {

Standing ownership(const struct stat& info) {
  if (info.st_uid != ::geteuid()) return Standing::OtherOwner;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Standing::OpenToOthers;
  return Standing::Own;
}

// Opens `name` in `parent` without following a link and tells how it stands;
// `folder` says which type is expected.
Opened open_at(const Descriptor& parent, const std::string& name, bool folder) {
  Opened opened;
  struct stat info {};
  if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    opened.standing = errno == ENOENT ? Standing::Missing : Standing::Unusable;
    opened.cause = os_error_text(errno);
    return opened;
  }
  if (S_ISLNK(info.st_mode)) {
    opened.standing = Standing::Link;
    return opened;
  }
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    opened.standing = Standing::WrongType;
    return opened;
  }
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
  Descriptor fd(::openat(parent.get(), name.c_str(), flags));
  // What was looked at may have been replaced since: the open descriptor decides.
  if (fd.get() < 0) {
    opened.standing = errno == ELOOP ? Standing::Link
                      : errno == ENOTDIR ? Standing::WrongType
                      : errno == ENOENT  ? Standing::Missing
                                         : Standing::Unusable;
    opened.cause = os_error_text(errno);
    return opened;
  }
  if (::fstat(fd.get(), &info) != 0) {
    opened.cause = os_error_text(errno);
    return opened;
  }
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    opened.standing = Standing::WrongType;
    return opened;
  }
  opened.standing = ownership(info);
  opened.fd = std::move(fd);
  return opened;
}

std::string temp_name_for(const std::string& name) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format(".{}.{:016x}.tmp", name, generator());
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<Descriptor> open_system_folder(const std::filesystem::path& path, bool create) {
  const std::filesystem::path folder = path.empty() ? std::filesystem::path(".") : path;
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Failed to create folder {}: {}", folder.string(), ec.message()));
  }
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(fmt::format("Failed to open folder {}: {}", folder.string(), os_error_text(errno)));
  return fd;
}

Opened open_folder_at(const Descriptor& parent, const std::string& name) { return open_at(parent, name, true); }

Opened open_file_at(const Descriptor& parent, const std::string& name) { return open_at(parent, name, false); }

std::string standing_text(const Opened& opened) {
  switch (opened.standing) {
    case Standing::Own: return "is this account's own";
    case Standing::Missing: return "does not exist";
    case Standing::Link: return "is a link";
    case Standing::WrongType: return "is not of the expected type";
    case Standing::OtherOwner: return "is owned by another account";
    case Standing::OpenToOthers: return "is writable by other accounts";
    case Standing::Unusable: break;
  }
  return "cannot be opened: " + opened.cause;
}

Result<std::string> read_all(const Descriptor& file) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

Status write_file_atomic_at(const Descriptor& folder, const std::string& name, std::string_view bytes,
                            unsigned mode, Durability durability) {
  const std::string temp = temp_name_for(name);
  const auto failed = [&](int err) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return fail(os_error_text(err));
  };
  {
    Descriptor file(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) return fail(os_error_text(errno));
    if (::fchmod(file.get(), mode) != 0) return failed(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      written += static_cast<std::size_t>(n);
    }
    if (durability == Durability::Flushed && ::fsync(file.get()) != 0) return failed(errno);
  }
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace halvane::fs
