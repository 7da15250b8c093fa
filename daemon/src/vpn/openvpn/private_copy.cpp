#include "vpn/openvpn/private_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "network/killswitch/state_file.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kFolderName = "openvpn";
constexpr std::string_view kLogTarget = "halvane_daemon::vpn::openvpn";

// Opens the existing folder `name` inside `parent` (a descriptor, or AT_FDCWD
// for a path), never through a link, when the daemon's account owns it and no
// one else may write to it.
Result<fs::Descriptor> open_existing_own_folder(int parent, const std::filesystem::path& name) {
  fs::Descriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(fs::os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail("not the daemon's own, or writable by others");
  return fd;
}

// Writes `bytes` to a new file in `folder` readable by its owner alone.
Result<std::filesystem::path> write_copy(const fs::Descriptor& folder_fd, const std::filesystem::path& folder,
                                         std::string_view prefix, std::string_view bytes) {
  unsigned char random[12];
  if (RAND_bytes(random, sizeof(random)) != 1) return fail("Failed to name the private copy");
  const std::string name = fmt::format("{}-{}", prefix, hex::encode(random));
  if (auto written = fs::write_file_atomic_at(folder_fd, name, bytes, 0600, fs::Durability::Unflushed); !written)
    return fail(fmt::format("Failed to write the private copy {}", (folder / name).string()), std::move(written.error()));
  return folder / name;
}

}  // namespace

std::filesystem::path private_copy_folder(const Branding& branding) {
  return killswitch_state_path(branding).parent_path() / kFolderName;
}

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

Result<fs::Descriptor> open_private_folder(const Branding& branding, const std::string& name) {
  auto state = take_state_folder(branding);
  if (!state) return std::unexpected(state.error());
  const std::filesystem::path shown = killswitch_state_path(branding).parent_path() / name;
  auto taken = fs::take_folder_at(*state, name, 0700);
  if (!taken) return fail(fmt::format("Failed to take folder {}: {}", shown.string(), taken.error().to_string()));
  if (!taken->moved_aside.empty()) {
    log::warn(kLogTarget, "OpenVPN folder {} was not the daemon's own; moved it aside to {}", shown.string(),
              (shown.parent_path() / taken->moved_aside).string());
  }
  return std::move(taken->fd);
}

Result<std::unique_ptr<PrivateCopies>> PrivateCopies::write(const Branding& branding, std::string_view config,
                                                            std::string_view credentials) {
  const std::filesystem::path folder = private_copy_folder(branding);
  auto private_folder = open_private_folder(branding, std::string(kFolderName));
  if (!private_folder)
    return fail(fmt::format("Failed to prepare the private folder {}", folder.string()), std::move(private_folder.error()));

  std::unique_ptr<PrivateCopies> copies(new PrivateCopies());
  auto config_copy = write_copy(*private_folder, folder, "config", config);
  if (!config_copy) return std::unexpected(config_copy.error());
  copies->config_ = std::move(*config_copy);
  auto credentials_copy = write_copy(*private_folder, folder, "auth", credentials);
  if (!credentials_copy) return std::unexpected(credentials_copy.error());
  copies->credentials_ = std::move(*credentials_copy);
  return copies;
}

PrivateCopies::~PrivateCopies() {
  std::error_code ec;
  if (!config_.empty()) std::filesystem::remove(config_, ec);
  if (!credentials_.empty()) std::filesystem::remove(credentials_, ec);
}

}  // namespace halvane::daemon
