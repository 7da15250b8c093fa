#pragma once
// The crash-recovery record "killswitch.state": written before the kill switch
// touches the firewall, deleted after a successful disable, and read at the
// next start when a daemon ended without disabling.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/owned_folder.hpp"
#include "config/branding.hpp"
#include "network/killswitch/firewall_policy.hpp"

namespace halvane::daemon {

struct PersistentState {
  bool enabled = true;
  std::optional<std::string> vpn_server;  // the server address as text
  std::uint64_t enabled_at = 0;           // Unix seconds; 0 when the clock lies before 1970
  std::uint32_t pid = 0;                  // the daemon that wrote the file
  std::optional<WindowsFirewallPolicyState> windows_policy;  // the policy to restore

  bool operator==(const PersistentState&) const = default;
};

// Pretty JSON, two spaces per level, keys in field order, no final newline.
std::string serialize_persistent_state(const PersistentState& state);
// The object form (keys in any order, unknown keys skipped, vpn_server and
// windows_policy optional) or the array form of five elements. Policy words
// other than the known ones are refused.
Result<PersistentState> parse_persistent_state(std::string_view text);

// The record on disk; none when the file is missing (silently) or unreadable
// or unparsable (with a WARN line). A record is read only when it and the
// state folder are the daemon's own (administrators and SYSTEM; here the
// process's account), reached without a link and writable by no one else;
// any other is unreadable.
std::optional<PersistentState> load_persistent_state(const Branding& branding);
// Whether there is a record on disk, readable or not.
bool persistent_state_exists(const Branding& branding);
// Opens the state folder, taking each folder on its way from the program-data
// folder for the daemon's account with `fs::take_folder_at` (the state folder
// for administrators only, 0700 here; those above it 0755): a link, a file or
// another account's folder in the way is moved aside unread, with a warning
// naming both paths, and a new folder of the daemon's takes its place.
// Errors name the folder that could not be taken.
Result<fs::Descriptor> take_state_folder(const Branding& branding);
// Writes the record through a temporary file and a rename into the folder
// that `take_state_folder` gives.
Status write_persistent_state(const Branding& branding, const PersistentState& state);
// Deletes the record; a missing file counts as success.
Status remove_persistent_state(const Branding& branding);
// Deletes a record that could not be trusted or read, and leaves the state
// folder the daemon's own again (`take_state_folder`; a folder of the
// daemon's that was open to others is closed). A missing record counts as
// success.
Status discard_persistent_state(const Branding& branding);

// Seconds since 1970-01-01 UTC, 0 for a clock set earlier.
std::uint64_t unix_seconds_now();

}  // namespace halvane::daemon
