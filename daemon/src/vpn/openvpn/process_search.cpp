/*
 * Finds a running OpenVPN process by taking one snapshot of the Windows process table and
 * filtering it. Each record becomes a row with a UTF-8 name and a Unix start time; the rows are
 * then indexed by process id so that a candidate's parent can be looked up. Name matching picks
 * the candidates and, on request, the parent check narrows them, with the first match in table
 * order winning. A failed query gives an empty table and therefore no process.
 */
#include "vpn/openvpn/process_search.hpp"

#include <windows.h>
#include <winternl.h>
#include <ntstatus.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "base/log.hpp"
#include "base/process_id.hpp"
#include "base/utf16.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLog = "halvane_daemon::vpn::openvpn";
// Seconds from 1601-01-01, where process creation times count from, to 1970-01-01.
constexpr std::uint64_t kUnixEpochInWindowsSeconds = 11644473600;

struct TableRow {
  std::uint32_t pid;
  std::uint32_t parent_pid;
  std::string image_name;
  std::uint64_t start_time;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // Goes through unsigned char because std::tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void erase_all(std::string& text, std::string_view part) {
  // Searches from the start after each removal, so a match formed by the joined ends goes too:
  // "-x-x6464" becomes "-x64" and then "". `part` must not be empty, or the loop would not end.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
}

std::uint64_t unix_seconds(LONGLONG create_time) {
  // Creation times count in units of 100 nanoseconds; negative ones are raised to 0 before the
  // unsigned cast.
  const auto seconds = static_cast<std::uint64_t>(std::max<LONGLONG>(create_time, 0)) / 10'000'000;
  // 11644473601 seconds give 1. Anything at or before the Unix epoch gives 0 instead of wrapping
  // around, so a missing time stays 0.
  return seconds > kUnixEpochInWindowsSeconds ? seconds - kUnixEpochInWindowsSeconds : 0;
}

// A snapshot of the process table; empty when the query fails.
std::vector<TableRow> snapshot() {
  // Made of 64-bit elements to align the records that are read from it in place.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  NTSTATUS status = STATUS_INFO_LENGTH_MISMATCH;
  // Only a buffer that is too small leads to another try, at most eight in all; success or any
  // other error ends the loop.
  for (int attempt = 0; attempt < 8 && status == STATUS_INFO_LENGTH_MISMATCH; ++attempt) {
    ULONG needed = 0;
    status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)), &needed);
    // The table may grow between two calls: leave room for more.
    if (status == STATUS_INFO_LENGTH_MISMATCH)
      buffer.resize((needed + 16 * 1024) / sizeof(std::uint64_t) + 1);
  }
  std::vector<TableRow> rows;
  if (!NT_SUCCESS(status)) {
    log::warn(kLog, "Failed to query the process table: NTSTATUS {:#010x}",
              static_cast<std::uint32_t>(status));
    return rows;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (size_t offset = 0;;) {
    const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes + offset);
    // Stays empty for a record without a name buffer. ImageName.Length is in bytes, hence the
    // division.
    utf16::StringView name;
    if (record->ImageName.Buffer != nullptr)
      name = {record->ImageName.Buffer, record->ImageName.Length / sizeof(WCHAR)};
    rows.push_back(
        {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record->UniqueProcessId)),
         static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record->InheritedFromUniqueProcessId)),
         utf16::to_utf8(name), unix_seconds(record->CreateTime.QuadPart)});
    // Records vary in size, so each gives the distance to the next one, and 0 marks the last.
    if (record->NextEntryOffset == 0) break;
    offset += record->NextEntryOffset;
  }
  return rows;
}

}  // namespace

bool is_openvpn_image(std::string_view image_name, const Branding& branding) {
  // Lower-casing comes first so that the suffixes match in any case: "OpenVPN-X64.EXE" turns into
  // "openvpn-x64.exe" and then "openvpn.exe".
  std::string name = lower(image_name);
  erase_all(name, "-x64");
  erase_all(name, "-arm64");
  if (name == "openvpn" || name == "openvpn.exe") return true;
  // The branding's entries are compared as they are with the reduced name, so one with capitals or
  // an architecture suffix can't match.
  if (std::find(branding.openvpn_executables.begin(), branding.openvpn_executables.end(), name) !=
      branding.openvpn_executables.end()) {
    return true;
  }
  return name.find(branding.brand_prefix) != std::string::npos && name.find("openvpn") != std::string::npos;
}

bool has_own_parent(const OpenVpnProcessInfo& process) {
  static constexpr std::array<std::string_view, 4> kShells = {"sh", "bash", "powershell.exe", "cmd.exe"};
  // Must precede the shell comparison, which reads the name without a further check.
  if (!process.parent_name) return true;
  if (process.parent_pid == process::current_process_id()) return true;
  return std::find(kShells.begin(), kShells.end(), *process.parent_name) != kShells.end();
}

std::optional<OpenVpnProcessInfo> find_openvpn_process(const Branding& branding, bool check_parent) {
  const std::vector<TableRow> rows = snapshot();
  std::map<std::uint32_t, const TableRow*> by_pid;
  // The map points into `rows`, which must not change while it is in use. For a repeated id, the
  // first row is kept.
  for (const auto& row : rows) by_pid.emplace(row.pid, &row);
  for (const auto& row : rows) {
    if (!is_openvpn_image(row.image_name, branding)) continue;
    // The process's own name is stored in lower case, but the parent's below is kept as found
    // because the shell names are compared exactly.
    OpenVpnProcessInfo info{lower(row.image_name), std::nullopt, std::nullopt, row.start_time, row.pid};
    // Parent id 0 counts as no parent, even though the table may hold a row with that id.
    if (const auto parent = by_pid.find(row.parent_pid); parent != by_pid.end() && row.parent_pid != 0) {
      info.parent_name = parent->second->image_name;
      info.parent_pid = parent->second->pid;
    }
    // A candidate with a foreign parent is skipped and the search goes on.
    if (!check_parent || has_own_parent(info)) return info;
  }
  return std::nullopt;
}

}  // namespace halvane::daemon
