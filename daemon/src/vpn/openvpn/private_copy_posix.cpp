#include "vpn/openvpn/private_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/owned_folder.hpp"

namespace halvane::daemon {
namespace {

// Opens the existing folder `name` inside `parent` (a descriptor, or AT_FDCWD
// for a path), never through a link, when the daemon's account owns it and no
// one else may write to it.
Result<fs::Descriptor> open_existing_own_folder(int parent, const std::filesystem::path& name) {
  fs::Descriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(fs::os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail("not the daemon's own, or writable by others");
  return fd;
}

}  // namespace

void remove_leftover_private_copies(const std::filesystem::path& folder) {
  auto state_fd = open_existing_own_folder(AT_FDCWD, folder.parent_path());
  if (!state_fd) return;
  auto folder_fd = open_existing_own_folder(state_fd->get(), folder.filename());
  if (!folder_fd) return;
  DIR* entries = ::fdopendir(::dup(folder_fd->get()));
  if (entries == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    if (entry->d_type == DT_REG) names.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  for (const std::string& name : names) (void)::unlinkat(folder_fd->get(), name.c_str(), 0);
}

}  // namespace halvane::daemon
