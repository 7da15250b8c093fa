#pragma once
// The tray's texts: one flat JSON file per language ("<CODE>.json", English text to translated
// text) in the translations folder of the installation. Every problem falls back to the ten
// English labels.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

using Translations = std::map<std::string, std::string>;

// The ten tray labels, each mapped to itself.
Translations tray_labels();

// The file code of a locale ("de" and "de_DE" give "DE", "el_GR" "GR"); any other text "EN".
std::string_view translation_file_code(std::string_view locale);

// The first that exists of "<resources>/lang/.generated", "<resources>/lang" and
// "<executable folder>/lang"; none when none does.
std::optional<std::filesystem::path> find_translations_folder(const Result<std::filesystem::path>& resource_dir,
                                                              const std::optional<std::filesystem::path>& executable_dir);

// The locale's file in `folder` (none: no folder), or the default labels with a log line.
Translations load_translations_from(const std::optional<std::filesystem::path>& folder, const std::string& locale);

// The locale's tray texts from the installation's translations folder. Never fails.
Translations load_translations(const webshell::AppHandle& app, const std::string& locale);

}  // namespace halvane::gui
