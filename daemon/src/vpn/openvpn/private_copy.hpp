#pragma once
// OpenVPN's own copies of the configuration and credentials that the daemon
// read and checked. OpenVPN reads these and never the caller's files, so what
// it runs with is exactly what was checked.
//
// The copies lie in "openvpn" inside the daemon's state folder (that of
// "killswitch.state"); both folders are taken for the daemon's account before
// each use, and the copies are readable by that account alone.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/owned_folder.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

// <state folder>/openvpn
std::filesystem::path private_copy_folder(const Branding& branding);

// Opens the folder `name` inside the state folder for the daemon alone: the
// state folder is taken with `take_state_folder` and then `name` inside it with
// `fs::take_folder_at` (0700), so that whatever another account put in the
// place of either (a link, a file, a folder with anything in it) is moved aside
// unread, with a warning naming both paths, and a new folder of the daemon's
// takes its place. Errors name the folder that could not be taken.
Result<fs::Descriptor> open_private_folder(const Branding& branding, const std::string& name);

// Removes every file in `folder`: the copies of a daemon that ended without
// stopping its OpenVPN. Called at start, before this daemon starts any
// OpenVPN. A folder that is missing, reached through a link, not the daemon's
// own or writable by others is left as it is.
void remove_leftover_private_copies(const std::filesystem::path& folder);

// One start's copies; dropping the object removes both files.
class PrivateCopies {
 public:
  // Writes both files (mode 0600, each through a temporary file and a rename)
  // into the folder of `private_copy_folder`, opened with
  // `open_private_folder`. Errors: "Failed to prepare the private folder {}"
  // when it cannot be taken; "Failed to write the private copy {}".
  static Result<std::unique_ptr<PrivateCopies>> write(const Branding& branding, std::string_view config,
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
