#pragma once
// Where the files of a front-end version lie: "frontend/<version>/<relative path>" under the
// application data folder. Text from a manifest becomes a path only through these checks, and
// the generated index page is rendered here for the writer and the start-up check alike.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ota/manifest.hpp"

namespace halvane::gui {

inline constexpr std::string_view kIndexPage = "index.html";
inline constexpr std::string_view kIndexTitle = "Halvane";

// The "asset" query value of a URL, percent-decoded (invalid UTF-8 becomes U+FFFD).
std::optional<std::string> query_param_asset(std::string_view url);

// Where a file of an update is stored: the "asset" query value of its URL, else
// "_expo/static/js/web/<key>.js" for the launch bundle and "assets/<key>" for the others.
std::string launch_bundle_path(const AssetEntry& asset);
std::string asset_path(const AssetEntry& asset);

// A version names one folder: 1 to 64 of [0-9A-Za-z._-], not "." or "..".
Status check_version_name(std::string_view version);
// A relative path with "/" (or "\") separators: no root, drive, NUL, ".." or empty component.
Status check_relative_path(std::string_view path);
// `base` joined with a checked relative path.
Result<std::filesystem::path> join_under(const std::filesystem::path& base, std::string_view path);

// The generated index page that loads the launch bundle at `bundle_path`.
std::string render_index_page(std::string_view title, std::string_view bundle_path);

}  // namespace halvane::gui
