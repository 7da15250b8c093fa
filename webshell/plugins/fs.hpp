#pragma once
// The file-system plugin ("fs"): reads and folder creation for the page, confined to the
// application's own folders (data, configuration, local data, cache) and to folders that the
// plugin's scope allows, less what its deny list names (`plugins::path_pattern_match`, e.g.
// "$APPDATA/settings.json"). A path is resolved (links included) before the check, so neither
// ".." nor a link leads out or around a denied name.
//
// Arguments: "path" (absolute, or relative to "options.baseDir": "AppData", "AppConfig",
// "AppLocalData" or "AppCache"). Operations: "exists" (bool), "mkdir" ("options.recursive"),
// "read_dir" ([{name, isDirectory, isFile, isSymlink}]), "read_file" (bytes as numbers),
// "read_text_file" (text), "read_text_file_lines" (an id) and "read_text_file_lines_next"
// ({"rid"} → {line, done}).

#include <memory>

#include "webshell/plugin.hpp"

namespace halvane::webshell::fs_plugin {

std::unique_ptr<Plugin> make_plugin();

}  // namespace halvane::webshell::fs_plugin
