/*
 * Looks an extension up in two compiled-in tables, the front end's list first, so its row hides
 * one for the same extension in the system list. The input is lower-cased once and then compared
 * exactly in both.
 */
#include "ota/media_types.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace halvane::gui {

namespace {

struct MediaRow {
  std::string_view extension;
  std::string_view type;
};

// The front end's own files: these win over the system table.
constexpr std::array<MediaRow, 22> kFrontendTypes = {{
    {"html", "text/html"},        {"htm", "text/html"},           {"js", "text/javascript"},
    {"mjs", "application/javascript"}, {"json", "application/json"}, {"css", "text/css"},
    {"png", "image/png"},         {"webp", "image/webp"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},           {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},      {"ttf", "font/ttf"},            {"otf", "application/font-sfnt"},
    {"woff", "application/font-woff"}, {"woff2", "font/woff2"},   {"map", "text/plain"},
    {"txt", "text/plain"},        {"wasm", "application/wasm"},   {"xml", "text/xml"},
    {"bin", "application/octet-stream"},
}};

// Sorted by extension.
constexpr MediaRow kSystemTypes[] = {
#include "media_types_table.inc"
};

}  // namespace

// Rows hold bare extensions: "JS" gives text/javascript, but ".js" does not match that row. The
// returned view points into constant data and stays valid after the call.
std::optional<std::string_view> media_type_of_extension(std::string_view extension) {
  std::string key(extension);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& row : kFrontendTypes) {
    if (row.extension == key) return row.type;
  }
  // Binary search depends on the table's order. It yields the first row not less than the key, so
  // equality must still be checked.
  auto found = std::lower_bound(std::begin(kSystemTypes), std::end(kSystemTypes), key,
                                [](const MediaRow& row, const std::string& wanted) { return row.extension < wanted; });
  if (found != std::end(kSystemTypes) && found->extension == key) return found->type;
  return std::nullopt;
}

}  // namespace halvane::gui
