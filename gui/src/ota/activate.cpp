/*
 * Decides at start-up whether a downloaded front end is served. The record names a version folder;
 * the record's manifest bytes are verified first, and only then are the version, the runtime and
 * the file hashes read from them. A version that passes is handed to the shared OTA state, which
 * otherwise stays unset here. A missing or unreadable record, or a folder without an index page,
 * leaves the files alone, while a refused version name or a failed check removes the record.
 */
#include "ota/activate.hpp"

#include <map>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "encoding/base64.hpp"
#include "ota/download.hpp"
#include "ota/file_hash.hpp"
#include "ota/installed_version.hpp"
#include "ota/layout.hpp"
#include "ota/signature.hpp"

namespace halvane::gui {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kLog = "halvanevpn_lib::ota";

// The returned pointer refers into `object`, so it must not outlive it. A missing key and a value
// of another type both give null.
const json::Value* string_member(const json::Value& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found != object.end() && found->is_string() ? &*found : nullptr;
}

// The relative path of a manifest entry: its URL's "asset" value, else `prefix` + its key (or
// `fallback_key`) + `suffix`.
std::string entry_path(const json::Value& entry, std::string_view prefix, std::string_view fallback_key,
                       std::string_view suffix) {
  // With prefix "assets/", the key "a.png" gives "assets/a.png". A URL ending in
  // "?asset=assets%2Ffonts%2Ff.ttf" gives "assets/fonts/f.ttf", whatever the key says. The
  // download must place files by the same rule, or the check finds them missing.
  if (const json::Value* url = string_member(entry, "url")) {
    if (auto path = query_param_asset(url->get<std::string>())) return *path;
  }
  const json::Value* key = string_member(entry, "key");
  return std::string(prefix) + (key ? key->get<std::string>() : std::string(fallback_key)) + std::string(suffix);
}

// Removes the folders that a download in progress or a replaced version left behind.
void sweep_temporary_folders(const stdfs::path& frontend) {
  // A missing "frontend" folder only sets `error`, so the loop does not run. A folder that cannot
  // be removed does not stop the sweep.
  std::error_code error;
  for (stdfs::directory_iterator it(frontend, error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().string().starts_with(".tmp-")) continue;
    std::error_code ignored;
    stdfs::remove_all(it->path(), ignored);
  }
}

}  // namespace

Result<ServedFrontend> check_stored_frontend(const VersionMeta& meta, const stdfs::path& version_dir,
                                             std::string_view runtime) {
  const std::string& version = meta.version;
  if (meta.manifest_bytes.empty() || meta.manifest_signature.empty()) {
    return fail("OTA integrity: version " + version + " missing signed manifest metadata");
  }
  auto bytes = decode_base64(meta.manifest_bytes);
  if (!bytes) return fail("OTA integrity: failed to decode stored manifest", bytes.error());
  // The signature covers the decoded bytes exactly as stored, and the same bytes are parsed below.
  // Verifying first means that no field of the JSON is used before its origin is proven.
  if (auto verified = verify_manifest_signature(*bytes, meta.manifest_signature); !verified) {
    return std::unexpected(verified.error());
  }
  auto manifest = json::parse(*bytes);
  if (!manifest) return fail("OTA integrity: failed to parse signed manifest JSON", manifest.error());

  // The folder name comes from the record; the signed manifest must name the same version.
  std::optional<std::string> signed_version;
  // Each `contains` comes before the matching `[]`, because `[]` on a non-const object would
  // insert a missing key.
  if (manifest->is_object() && manifest->contains("extra") && (*manifest)["extra"].is_object() &&
      (*manifest)["extra"].contains("expoClient") && (*manifest)["extra"]["expoClient"].is_object()) {
    if (const json::Value* text = string_member((*manifest)["extra"]["expoClient"], "version")) {
      signed_version = text->get<std::string>();
    }
  }
  // An absent version is an empty optional, which equals no string, so it fails here too. Passing
  // also proves that the manifest is an object, which the lookups below build on.
  if (signed_version != version) {
    return fail("OTA integrity: signed manifest is for version " + signed_version.value_or("(none)") + ", not " +
                version);
  }
  const json::Value* signed_runtime = string_member(*manifest, "runtimeVersion");
  if (!signed_runtime) return fail("OTA integrity: signed manifest names no runtime version");
  if (signed_runtime->get<std::string>() != runtime) {
    return fail("OTA integrity: signed manifest is for runtime version " + signed_runtime->get<std::string>() +
                ", not " + std::string(runtime));
  }
  // A program that brings a newer front end of its own outgrows the downloaded one.
  if (!is_newer_frontend(std::nullopt, version)) {
    return fail("OTA integrity: version " + version + " is not newer than the embedded front end " +
                std::string(kEmbeddedFrontendVersion));
  }

  // Maps relative paths to signed hashes. It serves twice: as the list of files to check and, at
  // the end, as the list of files to serve.
  std::map<std::string, std::string> expected;
  std::optional<std::string> bundle_path;
  if (auto launch = manifest->find("launchAsset"); launch != manifest->end() && launch->is_object()) {
    const json::Value* hash = string_member(*launch, "hash");
    if (!hash) return fail("OTA integrity: signed manifest launchAsset missing hash");
    bundle_path = entry_path(*launch, "_expo/static/js/web/", "bundle", ".js");
    expected[*bundle_path] = hash->get<std::string>();
  }
  if (auto assets = manifest->find("assets"); assets != manifest->end() && assets->is_array()) {
    for (const json::Value& entry : *assets) {
      if (!entry.is_object()) continue;
      const json::Value* hash = string_member(entry, "hash");
      // An entry without a hash cannot be checked, so it is left out and its file is not served.
      if (!hash) continue;
      expected[entry_path(entry, "assets/", "asset", "")] = hash->get<std::string>();
    }
  }
  if (expected.empty()) return fail("OTA integrity: signed manifest for version " + version + " contains no verifiable files");

  // Stops at the first file that fails. The map is sorted, so the file reported is the first by
  // path, not by place in the manifest.
  for (const auto& [path, hash] : expected) {
    auto file = join_under(version_dir, path);
    if (!file) return fail("OTA integrity: signed manifest names an unsafe path", file.error());
    auto content = fs::read_file_no_follow(*file);
    if (!content) return fail("OTA integrity: missing file " + path, content.error());
    if (file_hash(*content) != hash) return fail("OTA integrity: file " + path + " has been tampered with (hash mismatch)");
  }
  // Reached without a bundle when the manifest lists assets but no launch asset.
  if (!bundle_path) return fail("OTA integrity: signed manifest missing launch bundle path");
  auto index = fs::read_file_no_follow(version_dir / kIndexPage);
  if (!index) return fail("OTA integrity: missing file index.html", index.error());
  // The replacement alters the text only where a sequence is invalid, so any difference means bad
  // UTF-8. Testing this first gives such a page its own error text.
  if (json::replace_invalid_utf8(*index) != *index) {
    return fail("OTA integrity: index.html is not valid UTF-8", "invalid utf-8 sequence");
  }
  // The manifest holds no hash for the index page. It is generated again from the signed bundle
  // path and compared byte for byte, so even one extra line break fails.
  if (*index != render_index_page(kIndexTitle, *bundle_path)) return fail("OTA integrity: index.html has been tampered with");

  ServedFrontend served{version_dir, {}};
  // Only checked paths enter the list. A file that merely lies in the folder is not on it.
  for (const auto& [path, hash] : expected) served.files.insert(path);
  served.files.insert(std::string(kIndexPage));
  return served;
}

void activate_stored_frontend(const webshell::AppHandle& app) {
  OtaState& state = ota_state(app);
  if (!state.enabled()) {
    log::info(kLog, "OTA disabled — using embedded assets");
    return;
  }
  const stdfs::path frontend = app.app_data_dir() / kFrontendFolder;
  sweep_temporary_folders(frontend);
  const stdfs::path record = frontend / kVersionRecord;
  // An unreadable record and one that does not parse share one path: both are logged as no front
  // end found, and nothing is deleted.
  auto text = fs::read_file_no_follow(record);
  // The JSON reader refuses text that is not UTF-8.
  auto meta = text ? parse_version_meta(*text) : std::unexpected(text.error());
  if (!meta) {
    log::info(kLog, "No OTA frontend found — using embedded assets");
    return;
  }
  std::error_code ignored;
  // A version that is no folder name of "frontend/" names nothing to serve or delete there.
  if (auto safe = check_version_name(meta->version); !safe) {
    log::error(kLog, "OTA rollback: OTA integrity: {}", safe.error().to_string());
    stdfs::remove(record, ignored);
    return;
  }
  const stdfs::path version_dir = frontend / meta->version;
  if (!stdfs::is_regular_file(version_dir / kIndexPage, ignored)) {
    log::info(kLog, "No OTA frontend found — using embedded assets");
    return;
  }
  auto served = check_stored_frontend(*meta, version_dir, runtime_version(app));
  if (!served) {
    log::error(kLog, "OTA rollback: {}", served.error().to_string());
    // With the folder and the record both gone, the next start finds no version and goes straight
    // to the embedded front end.
    stdfs::remove_all(version_dir, ignored);
    stdfs::remove(record, ignored);
    return;
  }
  log::info(kLog, "OTA frontend v{} activated from: {}", meta->version, version_dir.string());
  state.set_served(std::move(*served));
}

}  // namespace halvane::gui
