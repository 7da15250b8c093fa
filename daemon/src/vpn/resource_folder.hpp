#pragma once
// The folder a start request names for its key file and saved configuration.
// The privileged daemon writes there, so the folder must be one of its own.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

// The folders a request's resource path and OpenVPN's status file may lie
// in: the daemon's own folder and the product folder under the program-data
// folder (`brand_name`).
std::vector<std::filesystem::path> daemon_owned_folders(const Branding& branding);

// The request's `resource_path` as the daemon uses it: empty stays empty (the
// working directory); any other value, with every link resolved, must be an
// existing folder inside one of `daemon_owned_folders` and is returned in its
// canonical form. Errors: "resource_path {} is not an existing folder",
// "resource_path {} lies outside the daemon's folders" (the request's text, quoted).
Result<std::filesystem::path> resolve_resource_folder(std::string_view requested, const Branding& branding);

}  // namespace halvane::daemon
