#pragma once
// Finding and vetting the OpenVPN executable that ships with the product.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

// "<brand_prefix>.openvpn.exe".
std::string openvpn_executable_name(const Branding& branding);

// Where the executable is looked for: the "resources" folder of the product
// folder (`brand_display_name` under PROGRAMFILES, else PROGRAMFILES(X86))
// when it holds the file, else the file in `resource_path`.
std::filesystem::path locate_openvpn_executable(const Branding& branding,
                                                const std::filesystem::path& resource_path);

// The folders programs of the product may run from: the product folder under
// each program-files folder and the daemon's own folder.
std::vector<std::filesystem::path> product_folders(const Branding& branding);

// True when `path`, with every link resolved, lies inside one of `folders`.
bool lies_inside(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// Checks that the file's SHA-256, as 64 lower-case hex digits, is exactly
// `expected`: "Binary not found: {}" when it cannot be read, "Binary hash
// mismatch: expected {}, got {}" when it differs.
Status check_executable_digest(const std::filesystem::path& executable, std::string_view expected);

}  // namespace halvane::daemon
