#pragma once
// The start-up choice of the front end: a stored downloaded version is served only when its
// stored signed manifest verifies with the pinned certificate, every file that manifest names
// has its signed hash, and its index page is the one the program generates. A version that fails
// is deleted with its record, and the embedded front end is served.

#include <filesystem>

#include "base/error.hpp"
#include "ota/manifest.hpp"
#include "ota/ota_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// Run once by the setup step before the long-lived tasks start; never fails. Also removes the
// ".tmp-*" folders a download left behind.
void activate_stored_frontend(const webshell::AppHandle& app);

// The integrity check of the version in `version_dir` against its record: the served files
// (the manifest's and the index page), or the reason ("OTA integrity: ..." or the signature
// check's text). The manifest must name the record's version and this program's runtime version.
Result<ServedFrontend> check_stored_frontend(const VersionMeta& meta, const std::filesystem::path& version_dir,
                                             std::string_view runtime_version);

}  // namespace halvane::gui
