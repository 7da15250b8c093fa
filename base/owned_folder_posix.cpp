#include "base/owned_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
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
  if (!fd.valid()) {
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

constexpr int kTakeTries = 8;

// Two threads taking back the same name would each move the other's new
// folder aside; in one process they take turns.
std::mutex take_turn;

// A name no other account can guess ahead of time.
Result<std::string> aside_name(const std::string& name) {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) return fail("no random bytes for a new name");
  return fmt::format("{}.untrusted-{:016x}", name, random);
}

// What became of one attempt to make a new folder of this account.
enum class Made { Folder, NameTaken };

// Creates the folder `name` in `parent` with `mode` and opens it; it must turn
// out this account's, as it is unless someone could replace it in between.
Result<Made> make_own_folder(const Descriptor& parent, const std::string& name, unsigned mode, Descriptor& made) {
  if (::mkdirat(parent.get(), name.c_str(), mode) != 0) {
    if (errno == EEXIST) return Made::NameTaken;
    return fail(os_error_text(errno));
  }
  Opened opened = open_folder_at(parent, name);
  if (opened.standing != Standing::Own && opened.standing != Standing::OpenToOthers) return Made::NameTaken;
  if (::fchmod(opened.fd.get(), mode) != 0) return fail(os_error_text(errno));
  made = std::move(opened.fd);
  return Made::Folder;
}

// Whether `name` in `parent` is the folder open as `folder`.
bool names_folder(const Descriptor& parent, const std::string& name, const Descriptor& folder) {
  struct stat at {}, open {};
  return ::fstatat(parent.get(), name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(folder.get(), &open) == 0 &&
         at.st_dev == open.st_dev && at.st_ino == open.st_ino;
}

// What became of one attempt to put the new folder in place.
enum class Moved { InPlace, NameTaken, Gone };

// Puts the entry `from` at `to` in `parent`: exchanged with what stands there
// when `to_taken`, else only while the name stays free. Gone: `to` (or, where
// others may rename entries, `from`) is no longer there.
Result<Moved> move_into_place(const Descriptor& parent, const std::string& from, const std::string& to, bool to_taken) {
  const unsigned flags = to_taken ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(parent.get(), from.c_str(), parent.get(), to.c_str(), flags) == 0) return Moved::InPlace;
  if (errno == ENOENT) return Moved::Gone;
  if (!to_taken && errno == EEXIST) return Moved::NameTaken;
  return fail(os_error_text(errno));
}

// Removes the new folder `name` again while it is still the empty one made.
void remove_made(const Descriptor& parent, const std::string& name, const Descriptor& made) {
  if (made.valid() && names_folder(parent, name, made)) ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void Descriptor::close(NativeHandle handle) { ::close(handle); }

Result<Descriptor> open_system_folder(const std::filesystem::path& path, bool create) {
  const std::filesystem::path folder = path.empty() ? std::filesystem::path(".") : path;
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Failed to create folder {}: {}", folder.string(), ec.message()));
  }
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(fmt::format("Failed to open folder {}: {}", folder.string(), os_error_text(errno)));
  return fd;
}

Opened open_folder_at(const Descriptor& parent, const std::string& name) { return open_at(parent, name, true); }

Opened open_file_at(const Descriptor& parent, const std::string& name) { return open_at(parent, name, false); }

Result<TakenFolder> take_folder_at(const Descriptor& parent, const std::string& name, unsigned mode) {
  const std::lock_guard turn(take_turn);
  Opened current = open_folder_at(parent, name);
  if (current.standing == Standing::Own || current.standing == Standing::OpenToOthers) {
    struct stat info {};
    if (::fstat(current.fd.get(), &info) != 0) return fail(os_error_text(errno));
    if ((info.st_mode & 07777) != mode && ::fchmod(current.fd.get(), mode) != 0) return fail(os_error_text(errno));
    return TakenFolder{std::move(current.fd), {}};
  }
  if (current.standing == Standing::Unusable) return fail(current.cause);

  bool name_taken = current.standing != Standing::Missing;
  std::string fresh;
  Descriptor made;
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    if (!made.valid()) {
      auto named = aside_name(name);
      if (!named) return std::unexpected(named.error());
      auto outcome = make_own_folder(parent, *named, mode, made);
      if (!outcome) return std::unexpected(outcome.error());
      if (*outcome == Made::NameTaken) continue;
      fresh = std::move(*named);
    }
    auto moved = move_into_place(parent, fresh, name, name_taken);
    if (!moved) {
      remove_made(parent, fresh, made);
      return std::unexpected(moved.error());
    }
    switch (*moved) {
      case Moved::InPlace:
        return TakenFolder{std::move(made), name_taken ? fresh : std::string()};
      case Moved::NameTaken:
        name_taken = true;
        break;
      case Moved::Gone:
        if (names_folder(parent, fresh, made))
          name_taken = false;
        else
          made = Descriptor();
        break;
    }
  }
  remove_made(parent, fresh, made);
  return fail("it kept being replaced by another account");
}

Result<bool> remove_file_at(const Descriptor& folder, const std::string& name) {
  if (::unlinkat(folder.get(), name.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(os_error_text(errno));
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
    if (!file.valid()) return fail(os_error_text(errno));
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
