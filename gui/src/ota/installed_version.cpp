/*
 * Reads the installed version's record from disk and picks the runtime version, with a fallback
 * for each.
 */
#include "ota/installed_version.hpp"

#include "base/fs.hpp"

namespace halvane::gui {

// A record that cannot be read and one that does not parse look the same to the caller.
std::optional<VersionMeta> read_version_meta(const webshell::AppHandle& app) {
  auto text = fs::read_file_no_follow(app.app_data_dir() / kFrontendFolder / kVersionRecord);
  if (!text) return std::nullopt;
  auto meta = parse_version_meta(*text);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

std::string runtime_version(const webshell::AppHandle& app) {
  const std::string& version = app.context().version;
  return version.empty() ? std::string(kDefaultRuntimeVersion) : version;
}

}  // namespace halvane::gui
