/*
 * Turns a locale into the tray's label map by reading one JSON file. The locale selects a file
 * code, the folder is looked up under the resources and then beside the executable, and the text
 * must be valid UTF-8 before it is parsed. A missing folder, an unreadable file and a failed parse
 * each log a line and give the built-in labels. A file that loads replaces those labels as a
 * whole; keys it lacks are not filled in.
 */
#include "tray/translations.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kLog = "halvanevpn_lib::i18n";

struct LocaleRow {
  std::string_view full;
  std::string_view short_form;
  std::string_view code;
};
// The code names the file and need not be the short form in capitals: "el" maps to "GR".
constexpr std::array<LocaleRow, 12> kLocales = {{
    {"en_US", "en", "EN"}, {"de_DE", "de", "DE"}, {"ru_RU", "ru", "RU"}, {"fr_FR", "fr", "FR"},
    {"es_ES", "es", "ES"}, {"tr_TR", "tr", "TR"}, {"pl_PL", "pl", "PL"}, {"zh_CN", "zh", "ZH"},
    {"nl_NL", "nl", "NL"}, {"el_GR", "el", "GR"}, {"it_IT", "it", "IT"}, {"sv_SE", "sv", "SE"},
}};

// The error_code overload does not throw; a lookup that fails counts as absent.
bool present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The file's text; the operating system's message when it cannot be read.
Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::strerror(errno));
  return text;
}

// A flat object of texts; any other shape is an error with the reader's message.
Result<Translations> parse_translations(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return fail("$: expected an object of texts");
  Translations map;
  for (const auto& [key, value] : parsed->items()) {
    // One value of another type rejects the whole file; the entries read before it are dropped.
    if (!value.is_string()) return fail(json::member_path("$", key) + ": expected a string");
    map.emplace(key, value.get<std::string>());
  }
  return map;
}
}  // namespace

Translations tray_labels() {
  Translations labels;
  for (const char* key : {"Exit", "Speed Test", "Show Window", "Hide Window", "Connect to...", "Disconnect",
                          "Connected", "Connecting...", "Disconnected", "Connected to"}) {
    labels.emplace(key, key);
  }
  return labels;
}

std::string_view translation_file_code(std::string_view locale) {
  for (const LocaleRow& row : kLocales) {
    // The comparison is exact, so "de-DE" and "DE" match no row and end at "EN".
    if (locale == row.full || locale == row.short_form) return row.code;
  }
  return "EN";
}

std::optional<std::filesystem::path> find_translations_folder(const Result<std::filesystem::path>& resource_dir,
                                                              const std::optional<std::filesystem::path>& executable_dir) {
  if (resource_dir) {
    // In order of preference; an unknown resource folder skips both.
    for (auto candidate : {*resource_dir / "lang" / ".generated", *resource_dir / "lang"}) {
      if (present(candidate)) return candidate;
    }
  }
  if (executable_dir && present(*executable_dir / "lang")) return *executable_dir / "lang";
  return std::nullopt;
}

Translations load_translations_from(const std::optional<std::filesystem::path>& folder, const std::string& locale) {
  if (!folder) {
    log::warn(kLog, "Translations directory not found");
    return tray_labels();
  }
  std::filesystem::path file = *folder / (std::string(translation_file_code(locale)) + ".json");
  auto text = read_file(file);
  // Replacing invalid bytes changes the text only when it has some, so a difference means the file
  // is not UTF-8. It is then treated like a failed read: a warning, and no parsing.
  if (text && json::replace_invalid_utf8(*text) != *text) text = fail("stream did not contain valid UTF-8");
  if (!text) {
    log::warn(kLog, "Failed to load translations file {}: {}", file.string(), text.error().to_string());
    return tray_labels();
  }
  auto map = parse_translations(*text);
  if (!map) {
    log::error(kLog, "Failed to parse translations JSON: {}", map.error().to_string());
    return tray_labels();
  }
  log::info(kLog, "Loaded {} translations for locale {}", map->size(), locale);
  return std::move(*map);
}

Translations load_translations(const webshell::AppHandle& app, const std::string& locale) {
  std::optional<std::filesystem::path> executable_dir;
  // An empty path means the folder is unknown and is passed on as none.
  if (auto dir = paths::executable_dir(); !dir.empty()) executable_dir = dir;
  return load_translations_from(find_translations_folder(app.resource_dir(), executable_dir), locale);
}

}  // namespace halvane::gui
