/*
 * Turns a requested status path into a file directly inside the status folder, or into an error.
 * The path is judged by its text alone, and the folder is prepared only after that, so a refused
 * or empty request never touches it.
 */
#include "vpn/openvpn/status_location.hpp"

#include <fmt/format.h>

#include <string_view>

#include "vpn/openvpn/private_copy.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kFolderName = "openvpn-status";

// A name that Windows and Linux both read as one plain file in a folder.
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and count as
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

std::filesystem::path openvpn_status_folder(const Branding& branding) {
  return killswitch_state_path(branding).parent_path() / kFolderName;
}

Result<std::filesystem::path> resolve_status_path(const Branding& branding, const std::filesystem::path& requested) {
  if (requested.empty()) return requested;
  const std::filesystem::path folder = openvpn_status_folder(branding);
  const std::filesystem::path normal = requested.lexically_normal();
  // "<folder>/x/../a.log" normalizes to "<folder>/a.log" and passes; "<folder>/sub/a.log" has the
  // parent "<folder>/sub" and fails. "<folder>/" passes here, but its empty file name is refused
  // below.
  const bool in_folder = !requested.has_parent_path() || normal.parent_path() == folder.lexically_normal();
  const std::string name = requested.has_parent_path() ? normal.filename().string() : requested.string();
  if (!in_folder || !is_plain_file_name(name)) {
    return fail(fmt::format("Status file must be a bare file name or lie in {}: {}", folder.string(),
                            requested.string()));
  }
  if (auto opened = open_private_folder(branding, std::string(kFolderName)); !opened)
    return fail(fmt::format("Failed to prepare the status folder {}", folder.string()), std::move(opened.error()));
  return folder / name;
}

}  // namespace halvane::daemon
