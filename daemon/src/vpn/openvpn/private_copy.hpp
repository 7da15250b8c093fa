#pragma once
// OpenVPN's own copies of the configuration and credentials that the daemon
// read and checked. OpenVPN reads these and never the caller's files, so what
// it runs with is exactly what was checked.
//
// The copies lie in "openvpn" inside the daemon's state folder (that of
// "killswitch.state"); both folders must belong to the daemon's account and be
// writable by it alone, and the copies are readable by that account alone.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/owned_folder.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

// <state folder>/openvpn
std::filesystem::path private_copy_folder(const Branding& branding);

// Opens the folder `below` (one or more names) inside the state folder
// `state`, creating every missing folder on the way (mode 0700, the state
// folder's missing ancestors as usual). The state folder and each folder below
// it must be the daemon's own and writable by it alone, and none is reached
// through a link; the last one is closed to others (mode 0700).
Result<fs::Descriptor> open_private_folder(const std::filesystem::path& state, const std::filesystem::path& below);

// Removes every file in `folder`: the copies of a daemon that ended without
// stopping its OpenVPN. Called at start, before this daemon starts any
// OpenVPN. A folder that is missing, reached through a link, not the daemon's
// own or writable by others is left as it is.
void remove_leftover_private_copies(const std::filesystem::path& folder);

// One start's copies; dropping the object removes both files.
class PrivateCopies {
 public:
  // Writes both files (mode 0600, each through a temporary file and a rename)
  // into `folder`, which is created (mode 0700) when missing, as is its
  // parent. Errors: "Failed to prepare the private folder {}" when the folder
  // or its parent is a link, not the daemon's own, or writable by others;
  // "Failed to write the private copy {}".
  static Result<std::unique_ptr<PrivateCopies>> write(const std::filesystem::path& folder, std::string_view config,
                                                      std::string_view credentials);
  ~PrivateCopies();
  PrivateCopies(const PrivateCopies&) = delete;
  PrivateCopies& operator=(const PrivateCopies&) = delete;

  const std::filesystem::path& config() const { return config_; }
  const std::filesystem::path& credentials() const { return credentials_; }

 private:
  PrivateCopies() = default;
  std::filesystem::path config_;
  std::filesystem::path credentials_;
};

}  // namespace halvane::daemon
