/*
 * Checks for, installs and rolls back front-end updates. A download fetches the manifest, plans
 * the file paths, fills a temporary folder, renames it to the version's name, writes the record
 * and only then switches the shared OTA state and reloads the window. Download and rollback hold
 * the same operation lock, so they never overlap; a rollback first cancels the download that may
 * hold it. Until the renames, a failure leaves the installed version as it was.
 */
#include "ota/download.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "encoding/base64.hpp"
#include "lib/random_uuid.hpp"
#include "ota/file_hash.hpp"
#include "ota/installed_version.hpp"
#include "ota/layout.hpp"
#include "ota/update_client.hpp"
#include "webshell/plugins/http_client.hpp"
#include "webshell/plugins/updater.hpp"

namespace halvane::gui {

namespace {

namespace http = webshell::plugins;
namespace stdfs = std::filesystem;

constexpr std::string_view kLog = "halvanevpn_lib::ota";
constexpr std::string_view kNoUpdate = "noUpdateAvailable";

std::string error_text(const std::error_code& error) { return error.message(); }

// A folder removed with everything in it when the guard ends, unless kept.
class RemovedUnlessKept {
 public:
  explicit RemovedUnlessKept(stdfs::path dir) : dir_(std::move(dir)) {}
  ~RemovedUnlessKept() {
    if (keep_) return;
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
  }
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  void keep() { keep_ = true; }

 private:
  stdfs::path dir_;
  bool keep_ = false;
};

// One file of the update and where it goes.
struct FileJob {
  // Points into the fetched manifest, which must outlive the jobs.
  const AssetEntry* asset;
  std::string path;  // relative to the version folder
  stdfs::path destination;
};

// Copies the file from the served version when it has the expected hash.
bool reuse_cached_asset(const std::optional<ServedFrontend>& previous, const FileJob& job) {
  // Looks for the file under the same relative path in the served version and hashes its actual
  // bytes, so a damaged copy is not carried over. Any failure returns false, which only means that
  // the file is downloaded instead.
  if (!previous) return false;
  auto source = join_under(previous->dir, job.path);
  if (!source) return false;
  auto bytes = fs::read_file_no_follow(*source);
  if (!bytes || file_hash(*bytes) != job.asset->hash) return false;
  std::error_code error;
  stdfs::create_directories(job.destination.parent_path(), error);
  if (error) return false;
  return fs::write_file_atomic(job.destination, *bytes, 0644, fs::Durability::Unflushed).has_value();
}

Status download_asset(const FileJob& job, const std::shared_ptr<std::atomic<bool>>& cancelled,
                      const std::stop_token& stop, http::HttpSession& session) {
  const AssetEntry& asset = *job.asset;
  std::error_code error;
  stdfs::create_directories(job.destination.parent_path(), error);
  if (error) return fail("Failed to create dir for " + asset.key, error_text(error));
  // Tested before the request is made; the redirect callback below applies the same rule to each
  // further address.
  if (!http::is_https_or_loopback(asset.url)) {
    return fail("Failed to download asset " + asset.key, "only https is allowed for url (" + asset.url + ")");
  }
  http::HttpRequest request;
  request.url = asset.url;
  request.connect_timeout = kUpdateConnectTimeout;
  request.transfer_timeout = kAssetTimeout;
  request.max_body_bytes = kAssetMaxBytes;
  // Two ways to end a transfer early: the flag of this download, and the stop token of the
  // application's runtime.
  request.cancelled = cancelled;
  request.stop = stop;
  request.allow_redirect = [](const std::string& url) -> Status {
    if (!http::is_https_or_loopback(url)) return fail("redirect to url (" + url + ") is not https");
    return {};
  };
  auto response = http::perform(request, &session);
  if (!response) return fail("Failed to download asset " + asset.key, response.error());
  std::string computed = file_hash(response->body);
  // Compared before the write, so a body with another hash does not reach the version folder.
  if (computed != asset.hash) {
    return fail("Hash mismatch for asset " + asset.key + ": expected " + asset.hash + ", got " + computed);
  }
  auto written = fs::write_file_atomic(job.destination, response->body, 0644, fs::Durability::Unflushed);
  if (!written) return fail("Failed to write asset " + asset.key, written.error());
  return {};
}

void navigate_main(const webshell::AppHandle& app) {
  if (auto main = app.get_window("main")) (void)main->navigate(kSchemeRoot);
}

// The files of an update, checked: every relative path stays inside `dir`.
Result<std::vector<FileJob>> plan_files(const ManifestResponse& manifest, const stdfs::path& dir) {
  std::vector<FileJob> jobs;
  auto add = [&](const AssetEntry& asset, std::string path) -> Status {
    auto destination = join_under(dir, path);
    if (!destination) return fail("Refused manifest", destination.error());
    jobs.push_back(FileJob{&asset, std::move(path), std::move(*destination)});
    return {};
  };
  if (auto added = add(*manifest.launch_asset, launch_bundle_path(*manifest.launch_asset)); !added) {
    return std::unexpected(added.error());
  }
  // A manifest without an asset list is valid and gives a single job, the bundle.
  if (!manifest.assets) return jobs;
  for (const AssetEntry& asset : *manifest.assets) {
    if (auto added = add(asset, asset_path(asset)); !added) return std::unexpected(added.error());
  }
  return jobs;
}

// The version the window shows: the installed update's, else the embedded front end's.
std::string active_version(const std::optional<VersionMeta>& meta) {
  return meta ? meta->version : std::string(kEmbeddedFrontendVersion);
}

}  // namespace

bool is_newer_frontend(const std::optional<VersionMeta>& meta, const std::string& version) {
  // The first argument is the version in use, the second the candidate. With 2.0.27 embedded,
  // 2.0.20 fails here; 2.1.0 passes, but is refused below when 2.2.0 is installed.
  if (!webshell::updater::is_newer(std::string(kEmbeddedFrontendVersion), version)) return false;
  return !meta || webshell::updater::is_newer(meta->version, version);
}

// Dereferences without a test, so the application must have an OtaState registered before any of
// these functions runs.
OtaState& ota_state(const webshell::AppHandle& app) { return *app.try_state<OtaState>(); }

// The fraction is cut off, not rounded: of three files, the first gives 33, the second 66 and the
// third 100. The clamp keeps the value within the range of the result type.
std::uint32_t progress_percent(std::size_t done, std::size_t total) {
  double share = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return static_cast<std::uint32_t>(std::clamp(share, 0.0, 4294967295.0));
}

Result<FrontendUpdateInfo> check_frontend_update(const webshell::AppHandle& app, bool force) {
  // A disabled OTA counts as "no update" here, while the download treats it as an error.
  if (!ota_state(app).enabled()) {
    log::debug(kLog, "OTA disabled (dev build without --enable-ota)");
    return FrontendUpdateInfo{false, std::nullopt, std::string(kEmbeddedFrontendVersion), std::nullopt};
  }
  auto meta = read_version_meta(app);
  std::string current = active_version(meta);
  auto fetched = fetch_manifest(app, force);
  if (!fetched) return std::unexpected(fetched.error());
  const ManifestResponse& manifest = fetched->manifest;
  if (manifest.type == kNoUpdate) return FrontendUpdateInfo{false, std::nullopt, current, std::nullopt};
  auto version = manifest_version(manifest);
  const bool is_manifest = !fetched->signature.empty();  // a directive carries none
  // The version comparison applies to signed manifests only; a response without a signature goes
  // on to the last return.
  if (is_manifest && (!version || !is_newer_frontend(meta, *version))) {
    log::info(kLog, "OTA: update {} is not newer than the active front end {} — ignored", version.value_or("(none)"),
              current);
    return FrontendUpdateInfo{false, std::nullopt, current, std::nullopt};
  }
  return FrontendUpdateInfo{true, version, current, manifest.id};
}

Result<FrontendUpdateInfo> download_frontend_update(const webshell::AppHandle& app, bool force) {
  OtaState& state = ota_state(app);
  if (!state.enabled()) return fail("OTA disabled (dev build without --enable-ota)");
  // Held until the function returns, through the file changes and the switch of the served
  // version. The flag from `begin_download` goes to the manifest fetch and to every asset request,
  // so one cancel reaches them all.
  std::lock_guard operation(state.operation_lock());
  auto cancelled = state.begin_download();

  auto fetched = fetch_manifest(app, force, cancelled);
  if (!fetched) return std::unexpected(fetched.error());
  const ManifestResponse& manifest = fetched->manifest;
  if (manifest.type == kNoUpdate) {
    std::optional<std::string> current;
    if (auto meta = read_version_meta(app)) current = meta->version;
    return FrontendUpdateInfo{false, std::nullopt, current, std::nullopt};
  }
  if (!manifest.launch_asset) return fail("Manifest missing launchAsset");
  auto version = manifest_version(manifest);
  if (!version) return fail("Manifest missing version (extra.expoClient.version)");
  // The version becomes a folder name below, so it must pass before any path is built from it.
  if (auto safe = check_version_name(*version); !safe) return fail("Refused manifest", safe.error());
  // Tested again, although a check may have run before: this manifest was fetched anew, and the
  // installed version may have changed since.
  if (auto meta = read_version_meta(app); !is_newer_frontend(meta, *version)) {
    return fail("Refused update " + *version + ": not newer than the active front end " + active_version(meta) +
                " (a rollback is the way back)");
  }

  const stdfs::path frontend = app.app_data_dir() / kFrontendFolder;
  // Two names, one for the folder being filled and one for an old folder moved aside. Both start
  // with ".tmp-", so the start-up sweep removes whatever an interrupted run leaves.
  auto temporary_id = random_uuid();
  auto aside_id = random_uuid();
  if (!temporary_id || !aside_id) {
    return fail("Failed to create temp dir", temporary_id ? aside_id.error() : temporary_id.error());
  }
  // Lies beside the version folders, so the later rename stays within one parent folder and needs
  // no copying.
  const stdfs::path temporary = frontend / (".tmp-" + *temporary_id);
  const stdfs::path version_dir = frontend / *version;
  // Paths are planned before the folder is made, so a refused manifest leaves nothing on disk.
  auto jobs = plan_files(manifest, temporary);
  if (!jobs) return std::unexpected(jobs.error());

  std::error_code error;
  stdfs::create_directories(temporary, error);
  if (error) return fail("Failed to create temp dir", error_text(error));
  // From here on, every early return removes the temporary folder.
  RemovedUnlessKept cleanup(temporary);
  // Kept as a local value for the whole run; the workers only read it.
  const std::optional<ServedFrontend> previous = state.served();

  // Each file in place adds one to `done` and reports the new share, in order.
  std::mutex progress_mutex;
  std::size_t done = 0;
  // Atomic because workers raise it outside the progress lock.
  std::atomic<std::size_t> reused = 0;
  const std::size_t total = jobs->size();
  auto place = [&](const FileJob& job, http::HttpSession& session) -> Status {
    if (reuse_cached_asset(previous, job)) {
      ++reused;
    } else if (auto downloaded = download_asset(job, cancelled, app.runtime().stop_token(), session);
               !downloaded) {
      return downloaded;
    }
    std::lock_guard lock(progress_mutex);
    ++done;
    (void)app.emit(kFrontendProgressEvent, json::Value(progress_percent(done, total)));
    return {};
  };

  {
    // The bundle goes first and alone: when it fails, no other asset is requested.
    http::HttpSession session;
    if (auto bundle = place(jobs->front(), session); !bundle) return std::unexpected(bundle.error());
  }
  std::vector<std::string> failures;
  // Starts at 1 because job 0, the bundle, is already in place.
  std::atomic<std::size_t> next = 1;
  std::mutex failures_mutex;
  {
    // Leaving this block joins the workers, so the code after it can read `failures` without the
    // lock.
    std::vector<std::jthread> workers;
    // `total` counts the bundle and is at least 1, so the subtraction cannot wrap. With the bundle
    // alone the count is 0 and no worker starts; with four files at most three start.
    const std::size_t count = std::min(kMaxParallelAssetDownloads, total - 1);
    for (std::size_t i = 0; i < count; ++i) {
      // Each worker keeps its connection open from one asset to the next.
      workers.emplace_back([&] {
        http::HttpSession session;
        // Each index is handed out once. With four files the workers share 1, 2 and 3, and the
        // next value, 4, ends a worker. A failed file does not stop the others, so the error can
        // give the full number of failures.
        for (std::size_t at = next++; at < total; at = next++) {
          if (auto placed = place((*jobs)[at], session); !placed) {
            std::lock_guard lock(failures_mutex);
            failures.push_back(placed.error().to_string());
          }
        }
      });
    }
  }
  if (reused > 0) log::info(kLog, "OTA: reused {}/{} assets from previous version", reused.load(), total);
  if (!failures.empty()) {
    // The text shown is the failure recorded first, which need not be the first in the manifest.
    return fail("Failed to download " + std::to_string(failures.size()) + " asset(s): " + failures.front());
  }

  const std::string bundle_path = jobs->front().path;
  // The start-up check generates this page again from the same title and bundle path, so it must
  // be written exactly as returned.
  const std::string index = render_index_page(kIndexTitle, bundle_path);
  if (auto written = fs::write_file_atomic(temporary / kIndexPage, index, 0644, fs::Durability::Unflushed); !written) {
    return fail("Failed to write index.html", written.error());
  }
  // The served folder is replaced whole: the old one is moved aside first and removed after.
  std::optional<stdfs::path> aside;
  if (stdfs::exists(version_dir, error)) {
    aside = frontend / (".tmp-" + *aside_id);
    // When this rename fails, the old folder is still in its place and the update just ends.
    stdfs::rename(version_dir, *aside, error);
    if (error) return fail("Failed to clean existing version dir", error_text(error));
  }
  stdfs::rename(temporary, version_dir, error);
  if (error) {
    std::error_code ignored;
    // Puts the old folder back under its name, so that the version is there again after the failed
    // swap.
    if (aside) stdfs::rename(*aside, version_dir, ignored);
    return fail("Failed to finalize update (rename)", error_text(error));
  }
  // The temporary path no longer exists after the rename; its content now belongs to the version
  // folder.
  cleanup.keep();
  // A failure here is harmless to the update: the leftover carries the ".tmp-" prefix and goes at
  // the next start.
  if (aside) stdfs::remove_all(*aside, error);

  // Stores the manifest body as received, in base64, with its signature. The start-up check
  // verifies those very bytes, so a manifest serialized again would not do.
  VersionMeta meta{*version, manifest.id.value_or(""), manifest.created_at.value_or(""),
                   manifest.runtime_version.value_or(runtime_version(app)), {}, encode_base64(fetched->manifest_body),
                   fetched->signature};
  for (const FileJob& job : *jobs) meta.files[job.path] = job.asset->hash;
  auto stored_index = fs::read_file_no_follow(version_dir / kIndexPage);
  if (!stored_index) return fail("Failed to read index.html for hashing", stored_index.error());
  meta.files[std::string(kIndexPage)] = file_hash(*stored_index);
  // Written after the folder is in place, so the record does not name a version that is still
  // being filled. When it fails, the served version in the state stays unchanged.
  if (auto written = fs::write_file_atomic(frontend / kVersionRecord, serialize_version_meta(meta)); !written) {
    return fail("Failed to write version file", written.error());
  }

  ServedFrontend served{version_dir, {}};
  for (const auto& [path, hash] : meta.files) served.files.insert(path);
  // Must come before the navigation, so that the reloaded page is already answered from the new
  // folder.
  state.set_served(std::move(served));
  navigate_main(app);
  return FrontendUpdateInfo{true, *version, *version, manifest.id};
}

Status rollback_frontend_update(const webshell::AppHandle& app) {
  OtaState& state = ota_state(app);
  // Comes before the lock: a running download holds the lock until it ends, and cancelling it
  // first spares the rollback the wait for all its files.
  state.cancel_download();
  std::lock_guard operation(state.operation_lock());
  // Cleared before the deletion, so that the state does not point at a folder that is being
  // removed.
  state.set_served(std::nullopt);
  std::error_code error;
  const stdfs::path frontend = app.app_data_dir() / kFrontendFolder;
  // Removes all versions, the record and any temporary folders at once. No folder at all counts as
  // success; a failed removal returns before the window is reloaded.
  if (stdfs::exists(frontend, error)) {
    stdfs::remove_all(frontend, error);
    if (error) return fail("Failed to remove frontend dir", error_text(error));
  }
  navigate_main(app);
  return {};
}

}  // namespace halvane::gui
