/*
 * Decides where the files of an update go and writes its index page. A file's path comes from the
 * asset parameter of its URL, or else from its key. These paths are returned unchecked; join_under
 * runs check_relative_path on one before placing it below a base folder, and check_version_name
 * does the like for the version's folder name.
 */
#include "ota/layout.hpp"

#include <algorithm>
#include <charconv>

#include "base/json.hpp"

namespace halvane::gui {

namespace {

// The value of a "%" escape's two characters as std::from_chars in base 16 reads them, allowing
// one leading "+" as the standard's integer parsers do.
std::optional<unsigned char> escape_value(std::string_view digits) {
  // "+5" reads as 5, while a lone "+" leaves nothing to read and is refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size() || value > 0xff) return std::nullopt;
  return static_cast<unsigned char>(value);
}

}  // namespace

std::optional<std::string> query_param_asset(std::string_view url) {
  auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  // A second "?" ends the query, so "x?asset=a?b" gives "a".
  query = query.substr(0, query.find('?'));
  std::optional<std::string_view> value;
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.starts_with("asset=")) {
      value = piece.substr(6);
      break;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // An empty "asset=" is still a value, so the callers' fallback to the key does not apply to it.
  if (!value) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < value->size(); ++i) {
    char c = (*value)[i];
    if (c != '%') {
      bytes += c;
      continue;
    }
    std::string_view digits = value->substr(i + 1, 2);
    // An escape that does not parse is dropped with its characters: "a%zzb" becomes "ab".
    if (auto byte = escape_value(digits)) bytes += static_cast<char>(*byte);
    i += digits.size();
  }
  // Repair waits until all bytes are decoded, because one UTF-8 character may be spread over
  // several escapes.
  return json::replace_invalid_utf8(bytes);
}

std::string launch_bundle_path(const AssetEntry& asset) {
  return query_param_asset(asset.url).value_or("_expo/static/js/web/" + asset.key + ".js");
}

std::string asset_path(const AssetEntry& asset) {
  return query_param_asset(asset.url).value_or("assets/" + asset.key);
}

// The permitted characters include no separator or colon, so the name is a single path component;
// "." and ".." have to be excluded by hand.
Status check_version_name(std::string_view version) {
  bool allowed = !version.empty() && version.size() <= 64 && version != "." && version != ".." &&
                 std::all_of(version.begin(), version.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                          c == '_' || c == '-';
                 });
  if (!allowed) return fail("version \"" + std::string(version) + "\" is not a safe folder name");
  return {};
}

Status check_relative_path(std::string_view path) {
  auto refuse = [&](std::string_view why) {
    return fail("path \"" + std::string(path) + "\" " + std::string(why));
  };
  if (path.empty()) return refuse("is empty");
  if (path.find('\0') != std::string_view::npos) return refuse("holds a NUL character");
  if (path.front() == '/' || path.front() == '\\') return refuse("is absolute");
  if (path.size() >= 2 && path[1] == ':') return refuse("names a drive");
  std::size_t start = 0;
  // The bound includes the end, so that "a/" yields a last empty component and is refused.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return refuse("has an empty, \".\" or \"..\" component");
    start = end + 1;
  }
  return {};
}

Result<std::filesystem::path> join_under(const std::filesystem::path& base, std::string_view path) {
  if (auto checked = check_relative_path(path); !checked) return std::unexpected(checked.error());
  std::string portable(path);
  // Backslash is an ordinary file name character on POSIX systems; converting it gives the same
  // folders on each platform.
  std::replace(portable.begin(), portable.end(), '\\', '/');
  std::filesystem::path joined = (base / portable).lexically_normal();
  // This compares path text without touching the disk, so symbolic links are not resolved. For
  // base /d/frontend and "a\b.js" the relative part is a/b.js, which stays inside.
  auto inside = joined.lexically_relative(base.lexically_normal());
  if (inside.empty() || *inside.begin() == "..") return fail("path \"" + std::string(path) + "\" leaves its folder");
  return joined;
}

// The same title and bundle path give the same bytes and so the same file hash. The "/" before the
// bundle path makes the script load from the root of the page's origin.
std::string render_index_page(std::string_view title, std::string_view bundle_path) {
  std::string page;
  page += "<!DOCTYPE html>\n";
  page += "<html lang=\"en\">\n";
  page += "  <head>\n";
  page += "    <meta charset=\"utf-8\" />\n";
  page += "    <meta httpEquiv=\"X-UA-Compatible\" content=\"IE=edge\" />\n";
  page += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1, shrink-to-fit=no\" />\n";
  page += "    <title>" + std::string(title) + "</title>\n";
  page += "    <style id=\"expo-reset\">\n";
  page += "      html, body { height: 100%; }\n";
  page += "      body { overflow: hidden; }\n";
  page += "      #root { display: flex; height: 100%; flex: 1; }\n";
  page += "    </style>\n";
  page += "  </head>\n";
  page += "  <body>\n";
  page += "    <noscript>You need to enable JavaScript to run this app.</noscript>\n";
  page += "    <div id=\"root\"></div>\n";
  page += "    <script src=\"/" + std::string(bundle_path) + "\" defer></script>\n";
  page += "  </body>\n";
  page += "</html>";
  return page;
}

}  // namespace halvane::gui
