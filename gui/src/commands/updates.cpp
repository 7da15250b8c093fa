/*
 * Looks up, downloads and installs program updates through the updater plugin. The check and the
 * install each build a new updater, so a channel changed in the settings store counts from the
 * next call on. The install makes its own check instead of relying on an earlier one, then
 * downloads and installs what that check found, guarded by one flag for the whole process.
 */
#include "commands/updates.hpp"

#include <algorithm>
#include <atomic>

#include "settings/settings_store.hpp"
#include "webshell/plugins/updater.hpp"

namespace halvane::gui {

namespace {

namespace updater = webshell::updater;

constexpr const char* kDefaultChannel = "production";

// The running version again, or a newer one: a forced update may reinstall, never downgrade.
bool same_or_newer(const std::string& current, const updater::Release& release) {
  // With 2.0.15 running, an offered 2.0.15 passes as equal and 2.0.16 as newer, while 1.9.0 fails
  // both tests.
  return release.version == current || updater::is_newer(current, release.version);
}

Result<updater::Updater> prepare_updater(const webshell::AppHandle& app, bool reinstall) {
  auto builder = updater::updater_builder(app);
  if (!builder) return std::unexpected(builder.error());
  if (auto added = builder->header("X-Update-Channel", update_channel(app)); !added) {
    return std::unexpected(added.error());
  }
  if (reinstall) builder->version_comparator(same_or_newer);
  return builder->build();
}

// Whole percent of `received` of `total`, 0 while the total is unknown.
std::uint32_t percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  // A total of 0 counts as unknown too, which keeps the division below from dividing by zero.
  if (!total || *total == 0) return 0;
  double share = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
  // The cast drops the fraction: 1024 of 6000 bytes is 17.07 and gives 17. The clamp holds the
  // value at 100 when more bytes arrive than were announced.
  return static_cast<std::uint32_t>(std::clamp(share, 0.0, 100.0));
}

std::atomic<bool> download_running{false};

}  // namespace

webshell::Json to_json(const UpdateInfo& info) {
  webshell::Json json = webshell::Json::object();
  json["available"] = info.available;
  json["version"] = info.version ? webshell::Json(*info.version) : webshell::Json();
  json["notes"] = info.notes ? webshell::Json(*info.notes) : webshell::Json();
  return json;
}

std::string update_channel(const webshell::AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return kDefaultChannel;
  auto channel = (*store)->get(kUpdateChannelKey);
  return channel && channel->is_string() ? channel->get<std::string>() : kDefaultChannel;
}

Result<UpdateInfo> check_update(const webshell::AppHandle& app, bool force) {
  auto prepared = prepare_updater(app, false);
  if (!prepared) return std::unexpected(prepared.error());
  auto update = prepared->check();
  if (!update) {
    if (force) return std::unexpected(update.error());
    return UpdateInfo{};
  }
  // The outer result tells whether the check worked, the inner one whether it found an update.
  if (!*update) return UpdateInfo{};
  const auto& release = (*update)->release();
  return UpdateInfo{true, release.version, release.notes};
}

Status download_and_install_update(const webshell::AppHandle& app, bool force) {
  // exchange sets the flag and reads its old value in one step, so of two simultaneous calls just
  // one gets through. `running` must be created after this line, or a refused call would clear the
  // flag of the download still under way.
  if (download_running.exchange(true)) return fail("An update is already being downloaded");
  struct Running {
    ~Running() { download_running = false; }
  } running;

  auto prepared = prepare_updater(app, force);
  if (!prepared) return std::unexpected(prepared.error());
  auto update = prepared->check();
  if (!update) return std::unexpected(update.error());
  if (!*update) return fail("No update available");
  std::uint64_t received = 0;
  auto package = (*update)->download([&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    received += chunk;
    (void)app.emit(kUpdateProgressEvent, webshell::Json(percent(received, total)));
  });
  if (!package) return std::unexpected(package.error());
  return (*update)->install(*package);
}

}  // namespace halvane::gui
