/*
 * Decides whether a requested folder belongs to the daemon. Both the request and the owned folders
 * are made canonical before they are compared, so links and ".." count by where they lead.
 */
#include "vpn/resource_folder.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "base/paths.hpp"
#include "base/utf8_path.hpp"
#include "known_folders/known_folders.hpp"
#include "base/quote.hpp"

namespace halvane::daemon {

std::vector<std::filesystem::path> daemon_owned_folders(const Branding& branding) {
  return {paths::executable_dir(), known_folders::program_data() / branding.brand_name};
}

Result<std::filesystem::path> resolve_resource_folder(std::string_view requested, const Branding& branding) {
  if (requested.empty()) return std::filesystem::path();
  std::error_code ec;
  const auto real = std::filesystem::canonical(utf8_path(requested), ec);
  if (ec || !std::filesystem::is_directory(real, ec))
    return fail(fmt::format("resource_path {} is not an existing folder", quote_text(requested)));
  for (const auto& folder : daemon_owned_folders(branding)) {
    // An owned folder that cannot be resolved, for instance because it does not exist, is skipped
    // and the others still count.
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec || root.empty()) continue;
    // Compares whole path components: "/data/app" contains "/data/app/x" and itself, but not
    // "/data/app-other".
    const auto [root_end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (root_end == root.end()) return real;
  }
  return fail(fmt::format("resource_path {} lies outside the daemon's folders", quote_text(requested)));
}

}  // namespace halvane::daemon
