#pragma once
// Where OpenVPN writes its status file. OpenVPN opens that file for writing,
// and truncates it, with the daemon's rights, so a caller names at most the
// file, never its folder: status files live only in "openvpn-status" inside
// the daemon's state folder (that of "killswitch.state"), a folder that holds
// nothing else and that is taken for the daemon alone before each start.

#include <filesystem>

#include "base/error.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

// <state folder>/openvpn-status
std::filesystem::path openvpn_status_folder(const Branding& branding);

// The status file that OpenVPN is given for a caller's `status_path`: an
// empty path stays empty (OpenVPN then notes that it cannot open it and goes
// on); a bare file name, or a path whose folder is the status folder, names
// that file in the status folder, which is taken for the daemon alone
// (`open_private_folder`). Errors: "Status file must be a bare file name or lie in {folder}:
// {path}" for any other path or a name that is no plain file name, and
// "Failed to prepare the status folder {folder}".
Result<std::filesystem::path> resolve_status_path(const Branding& branding, const std::filesystem::path& requested);

}  // namespace halvane::daemon
