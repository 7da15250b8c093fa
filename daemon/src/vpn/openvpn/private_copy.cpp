/*
 * Writes the checked configuration and credentials into the daemon's private folder under random
 * names, and removes them when the owning object is destroyed. PrivateCopies::write opens the
 * folder through open_private_folder, and both files are created relative to that descriptor. The
 * paths are kept for whoever starts OpenVPN and for the removal, so the object has to live as long
 * as OpenVPN may read the files.
 */
#include "vpn/openvpn/private_copy.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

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

// Writes `bytes` to a new file in `folder` readable by its owner alone.
Result<std::filesystem::path> write_copy(const fs::Descriptor& folder_fd, const std::filesystem::path& folder,
                                         std::string_view prefix, std::string_view bytes) {
  unsigned char random[12];
  // Any result but 1 means the buffer holds no usable random bytes. On success the 12 bytes become
  // 24 hex digits, giving a name like "config-" and those digits, so copies of different starts do
  // not collide.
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

Result<fs::Descriptor> open_private_folder(const Branding& branding, const std::string& name) {
  auto state = take_state_folder(branding);
  if (!state) return std::unexpected(state.error());
  // Used only in messages; the folder itself is opened by name inside the state folder's
  // descriptor.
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

  // Exists before the first write so that an early return cleans up: if the credentials fail, its
  // destructor removes the configuration already written. A path is stored only after its write
  // succeeded.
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
  // The error code overload keeps a failed removal from throwing out of the destructor. An empty
  // path means that the file was never written.
  std::error_code ec;
  if (!config_.empty()) std::filesystem::remove(config_, ec);
  if (!credentials_.empty()) std::filesystem::remove(credentials_, ec);
}

}  // namespace halvane::daemon
