#pragma once
// "status.json": whether OpenVPN runs, since when, and which server addresses
// the configuration names; rewritten only when the running state changes.

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

struct OpenVpnManager;

struct StatusReport {
  bool running = false;
  std::uint64_t create_time = 0;  // start of the OpenVPN process, Unix seconds; 0 when unknown
  std::vector<asio::ip::address_v4> ip_v4;
  std::vector<asio::ip::address_v6> ip_v6;
};

// The file's text: indented JSON with "running", "create_time", "ip_v4" and
// "ip_v6" in that order, no line break after the closing brace.
std::string status_report_json(const StatusReport& report);

// Writes the report to a temporary file beside `file` and renames it over
// `file`, never following a link there.
Status write_status_report(const std::filesystem::path& file, const StatusReport& report);

// The per-user data folder: roaming application data, `brand_display_name`, "data".
std::filesystem::path per_user_data_folder(const Branding& branding);

// The full refresh, after every start and stop: reads the running state from
// the engine's process id and, when it differs from the last one written,
// writes the file with the process table's OpenVPN start time.
void update_status(OpenVpnManager& manager);

// The light refresh of the output reader: as update_status without querying
// the process table ("create_time" 0), and writing nothing when a recorded
// resource path has no existing parent folder.
void do_update_status(OpenVpnManager& manager);

}  // namespace halvane::daemon
