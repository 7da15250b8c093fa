/*
 * Keeps "status.json" in step with the OpenVPN engine. Both refresh functions pick a folder,
 * compare the engine's current running state with the last one written, and build and write a
 * report only if the two differ. They share `last_status_running`, so after a change whichever
 * runs first writes the file and the other then finds nothing to do. That value is stored only
 * after a successful write, which makes a failed write come up again at the next refresh.
 */
#include "vpn/openvpn/status_file.hpp"

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "known_folders/known_folders.hpp"
#include "vpn/openvpn/manager.hpp"
#include "vpn/openvpn/process_search.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLog = "halvane_daemon::vpn::openvpn";
constexpr std::string_view kFileName = "status.json";

template <class Address>
std::vector<std::string> texts(const std::vector<Address>& addresses) {
  std::vector<std::string> out;
  for (const auto& address : addresses) out.push_back(address.to_string());
  return out;
}

// ["a", "b"], as the log lines show lists.
template <class Address>
std::string quoted_list(const std::vector<Address>& addresses) {
  std::string out = "[";
  for (const auto& text : texts(addresses)) {
    // A length above 1 means an entry already follows the bracket, so no comma precedes the first
    // one; an empty list gives "[]".
    if (out.size() > 1) out += ", ";
    out += "\"" + text + "\"";
  }
  return out + "]";
}

std::string optional_bool(std::optional<bool> value) {
  // Prints "Some(true)", "Some(false)" or, before any state was written, "None".
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The recorded path's parent folder, if the path has one (an empty path and a
// root have none).
std::optional<std::filesystem::path> parent_of(std::filesystem::path path) {
  // A trailing separator would make parent_path return the folder itself: "/a/b/" is first cut to
  // "/a/b", so that the result is "/a".
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  // A bare name such as "b" yields an empty path here, which folder_exists turns down.
  return path.parent_path();
}

bool folder_exists(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error_code form doesn't throw for file system errors; a folder that can't be examined
  // counts as missing.
  return !folder.empty() && std::filesystem::exists(folder, ec);
}

}  // namespace

std::string status_report_json(const StatusReport& report) {
  json::Value value = json::Value::object();
  value["running"] = report.running;
  value["create_time"] = report.create_time;
  value["ip_v4"] = texts(report.ip_v4);
  value["ip_v6"] = texts(report.ip_v6);
  return json::dump_pretty(value, 2);
}

Status write_status_report(const std::filesystem::path& file, const StatusReport& report) {
  // Mode 0644 lets other accounts read the file while only its owner may write it.
  return fs::write_file_atomic(file, status_report_json(report), 0644, fs::Durability::Unflushed);
}

std::filesystem::path per_user_data_folder(const Branding& branding) {
  return known_folders::app_data() / branding.brand_display_name / "data";
}

void update_status(OpenVpnManager& manager) {
  log::debug(kLog, "update_status: called");
  std::filesystem::path folder;
  if (const auto recorded = manager.resource_path.get()) {
    // A recorded path without a usable parent leaves `folder` empty, which leads to the per-user
    // folder below.
    if (const auto parent = parent_of(*recorded); parent && folder_exists(*parent)) folder = *parent;
  }
  if (folder.empty()) folder = per_user_data_folder(*manager.branding);
  log::debug(kLog, "update_status: app_data_dir={}", folder.string());

  // The engine's process id decides whether anything is written, whereas the report's own running
  // flag comes from the process table further down.
  const bool running = manager.pid.get().has_value();
  log::debug(kLog, "update_status: is_running={}", running);
  const auto last = manager.last_status_running.get();
  // An empty optional equals neither true nor false, so the first refresh gets past this test in
  // either state.
  if (last == running) {
    log::debug(kLog, "update_status: status unchanged (running={}), skipping write", running);
    return;
  }
  log::debug(kLog, "update_status: status changed from {} to {}", optional_bool(last), running);
  log::debug(kLog, "update_status: writing status.json to {} (running={})", folder.string(), running);

  const auto file = folder / kFileName;
  // The table is queried only after the change test, which spares unchanged refreshes a full
  // snapshot. Only a process whose parent counts as own is accepted.
  const auto process = find_openvpn_process(*manager.branding, true);
  // A copy taken at one moment, so both address lists in the report belong together.
  const auto addresses = manager.remote_addresses.get();
  const StatusReport report{process.has_value(), process ? process->start_time : 0, addresses.ipv4,
                            addresses.ipv6};
  log::debug(kLog, "write_status_report: path={}, running={}, create_time={}, ipv4={}, ipv6={}",
             file.string(), report.running, report.create_time, quoted_list(report.ip_v4),
             quoted_list(report.ip_v6));
  // Returning here leaves the last state as it was, so the next refresh sees the same difference
  // and writes again.
  if (auto written = write_status_report(file, report); !written) {
    log::warn(kLog, "update_status: failed to write status report: {}", written.error().description());
    return;
  }
  log::info(kLog, "status.json written to {}", file.string());
  // Stores the engine's state, the value the next call compares with, and not the report's flag.
  manager.last_status_running.set(running);
  log::debug(kLog, "update_status: successfully updated last_status_running to {}", running);
}

void do_update_status(OpenVpnManager& manager) {
  log::debug(kLog, "do_update_status: called (from async task)");
  // Optional here because having no folder is a possible outcome: the per-user folder is used only
  // if no path is recorded, not when a recorded one has no usable parent.
  std::optional<std::filesystem::path> folder;
  if (const auto recorded = manager.resource_path.get()) {
    log::debug(kLog, "do_update_status: resource_path={}", recorded->string());
    const auto parent = parent_of(*recorded);
    if (!parent) {
      log::debug(kLog, "do_update_status: resource_path has no parent");
    } else if (!folder_exists(*parent)) {
      log::debug(kLog, "do_update_status: parent dir does not exist: {}", parent->string());
    } else {
      folder = *parent;
    }
  } else {
    log::debug(kLog, "do_update_status: no resource_path set, using app data dir");
    folder = per_user_data_folder(*manager.branding);
  }
  // Leaves before the state is compared or stored, so the change is still pending for a later
  // refresh.
  if (!folder) {
    log::debug(kLog, "do_update_status: no app data directory available");
    return;
  }
  log::debug(kLog, "do_update_status: app_data_dir={}", folder->string());

  const bool running = manager.pid.get().has_value();
  log::debug(kLog, "do_update_status: is_running={}", running);
  const auto last = manager.last_status_running.get();
  // Also false while nothing has been written yet, whatever the current state.
  if (last == running) {
    log::debug(kLog, "do_update_status: status unchanged (running={}), skipping write", running);
    return;
  }
  log::debug(kLog, "do_update_status: status changed from {} to {}", optional_bool(last), running);

  const auto file = *folder / kFileName;
  const auto addresses = manager.remote_addresses.get();
  // The running flag is the engine's own view, and the start time is given as 0 for unknown
  // because no process is looked up.
  const StatusReport report{running, 0, addresses.ipv4, addresses.ipv6};
  log::debug(kLog, "do_update_status: path={}, running={}, ipv4={}, ipv6={}", file.string(), running,
             quoted_list(report.ip_v4), quoted_list(report.ip_v6));
  if (auto written = write_status_report(file, report); !written) {
    log::warn(kLog, "do_update_status: failed to write status report: {}", written.error().description());
    return;
  }
  // Reached only once the file is in place; storing the state earlier would make a failed write
  // look done and stop the retry.
  manager.last_status_running.set(running);
  log::info(kLog, "do_update_status: status.json written to {}", file.string());
}

}  // namespace halvane::daemon
