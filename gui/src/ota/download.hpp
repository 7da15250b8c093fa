#pragma once
// Front-end updates driven by the page: look for an update, download and switch to it, or throw
// every downloaded version away. Blocking: callers run them on the blocking pool. A download and
// a rollback never overlap; a rollback cancels a running download's transfers first.
//
// On disk, under the application data folder: "frontend/<version>/" (one complete version),
// "frontend/.tmp-<uuid>/" (a download in progress, or a replaced version on its way out) and
// "frontend/current_version.json" (the installed version's record).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ota/manifest.hpp"
#include "ota/ota_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr std::string_view kEmbeddedFrontendVersion = "2.0.27";
inline constexpr std::string_view kFrontendProgressEvent = "frontend-update-progress";
inline constexpr std::string_view kSchemeRoot = "halvane-app://localhost/";
inline constexpr std::size_t kMaxParallelAssetDownloads = 10;

// The managed OtaState.
OtaState& ota_state(const webshell::AppHandle& app);

// Whether `version` is newer than the embedded front end's and than the installed update's (per
// its record `meta`): only such an update is taken, so that an old signed manifest, replayed,
// cannot bring an older front end back. A version that is no semantic version is never newer.
bool is_newer_frontend(const std::optional<VersionMeta>& meta, const std::string& version);

// Whether the update host offers an update: any answer but the "noUpdateAvailable" directive,
// except a manifest whose version is not newer (is_newer_frontend), which is reported as none.
Result<FrontendUpdateInfo> check_frontend_update(const webshell::AppHandle& app, bool force);

// Fetches the signed manifest, places the launch bundle and then every asset (at most 10 at a
// time; files the served version holds with the right hash are copied, not downloaded) into a
// temporary folder with their hashes checked, writes the index page, renames the folder to
// "frontend/<version>", records it and switches the window "main" to it. Emits
// "frontend-update-progress" (whole percent of files in place) after each file. Nothing of a
// failed download stays on disk, and the served version changes only at the end. A version that
// is not newer (is_newer_frontend) is refused before anything is written.
Result<FrontendUpdateInfo> download_frontend_update(const webshell::AppHandle& app, bool force);

// Serves the embedded front end again, removes "frontend/" whole and reloads the window "main".
Status rollback_frontend_update(const webshell::AppHandle& app);

// The percentage of `done` of `total` files, truncated.
std::uint32_t progress_percent(std::size_t done, std::size_t total);

}  // namespace halvane::gui
