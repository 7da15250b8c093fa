#pragma once
// The GUI program's fixed application configuration and its permission tables.

#include <memory>
#include <string>
#include <vector>

#include "webshell/context.hpp"

namespace halvane::gui {

// The user agent of the Windows web view, so the page takes its Windows paths.
inline constexpr std::string_view kWindowsUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36 Edg/131.0.0.0";

// The program's own files in the application's folders, which hold its secrets (the settings
// with the tunnel configurations and the push registration, the OpenVPN files, the HTTP cookies),
// with their backup and temporary names: patterns that the page's file-system scope denies and
// that the settings-store plugin keeps from the page.
const std::vector<std::string>& program_owned_files();

// What the main window's pages may call of the framework core and the plugins.
webshell::PermissionTables permission_tables();

// The whole configuration, with the embedded front end attached.
webshell::Context build_context(std::shared_ptr<const webshell::AssetTable> assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Stops the
// program when the thread cannot be made (exit status 101 when building fails).
webshell::Context run_context_thread(std::shared_ptr<const webshell::AssetTable> assets);

}  // namespace halvane::gui
