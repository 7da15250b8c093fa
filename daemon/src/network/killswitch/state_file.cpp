/*
 * Converts the kill switch's saved state to and from JSON and keeps it in one file below the
 * program-data folder. Reading walks the folders one by one from an opened system folder, refuses
 * anything whose standing is not Own, checks the bytes for UTF-8 and then parses them. Writing and
 * discarding first call take_state_folder, which repairs the same chain of folders, and then act
 * relative to the descriptor it returns. Loading turns a failure into a warning and an empty
 * result, while the writing and removing calls return the error to the caller.
 */
#include "network/killswitch/state_file.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/owned_folder.hpp"
#include "base/paths.hpp"
#include "known_folders/known_folders.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kLogTarget = "halvane_daemon::network::killswitch";
// The order must match the pointer arrays in policy_json and read_policy, which pair key i with
// profile i; a change in one place alone would store or restore a profile under another's name.
constexpr std::string_view kProfileKeys[] = {"domain", "private", "public"};

json::Value policy_json(const WindowsFirewallPolicyState& policy) {
  json::Value value = json::Value::object();
  const WindowsProfilePolicy* profiles[] = {&policy.domain, &policy.private_, &policy.public_};
  for (std::size_t i = 0; i < 3; ++i) {
    value[std::string(kProfileKeys[i])] = {{"inbound", profiles[i]->inbound},
                                           {"outbound", profiles[i]->outbound}};
  }
  return value;
}

// Reads one profile and accepts it only when both words are known ones, so that a damaged or
// edited record cannot hand arbitrary words on to the firewall. The error carries the member's
// path within the document and the refused word.
Result<WindowsProfilePolicy> read_profile(const json::ObjectReader& policy, std::string_view key) {
  auto profile = policy.get<json::ObjectReader>(key);
  if (!profile) return std::unexpected(profile.error());
  auto inbound = profile->get<std::string>("inbound");
  if (!inbound) return std::unexpected(inbound.error());
  auto outbound = profile->get<std::string>("outbound");
  if (!outbound) return std::unexpected(outbound.error());
  if (!is_known_inbound_policy(*inbound)) {
    return fail(fmt::format("{}: unknown inbound policy \"{}\"",
                            json::member_path(profile->path(), "inbound"), *inbound));
  }
  if (!is_known_outbound_policy(*outbound)) {
    return fail(fmt::format("{}: unknown outbound policy \"{}\"",
                            json::member_path(profile->path(), "outbound"), *outbound));
  }
  return WindowsProfilePolicy{std::move(*inbound), std::move(*outbound)};
}

Result<std::optional<WindowsFirewallPolicyState>> read_policy(const json::Value& value,
                                                              const std::string& path) {
  // A null policy means that none was saved, which is a valid record and not an error.
  if (value.is_null()) return std::nullopt;
  auto policy = json::ObjectReader::from(value, path);
  if (!policy) return std::unexpected(policy.error());
  WindowsFirewallPolicyState state;
  WindowsProfilePolicy* profiles[] = {&state.domain, &state.private_, &state.public_};
  // The first bad profile ends the read, so a policy is returned with its three profiles filled or
  // not at all.
  for (std::size_t i = 0; i < 3; ++i) {
    auto profile = read_profile(*policy, kProfileKeys[i]);
    if (!profile) return std::unexpected(profile.error());
    *profiles[i] = std::move(*profile);
  }
  return state;
}

// The five fields as an object with the keys in field order, so that the
// array form can be read by the same code.
Result<json::Value> object_form(const json::Value& root) {
  if (root.is_object()) return root;
  if (!root.is_array()) return fail("$: expected an object or an array of five elements");
  // The array has no names to show what was left out, so the length must be exact: [true, null, 5,
  // 9] has four elements and is refused rather than read without its policy.
  if (root.size() != 5)
    return fail(fmt::format("$: expected an array of five elements, found {}", root.size()));
  json::Value object = json::Value::object();
  const char* keys[] = {"enabled", "vpn_server", "enabled_at", "pid", "windows_policy"};
  for (std::size_t i = 0; i < 5; ++i) object[keys[i]] = root[i];
  return object;
}

constexpr std::string_view kStateFile = "killswitch.state";

std::filesystem::path state_path(const Branding& branding) { return killswitch_state_path(branding); }

// The folders from the program-data folder down to the record's folder.
std::vector<std::string> state_folder_names(const Branding& branding) {
  std::vector<std::string> names;
  for (const auto& name : std::filesystem::path(branding.killswitch_branding().state_dir_windows)) {
    // Takes each path component as UTF-8, whatever the platform's native path encoding is, and
    // copies the char8_t units into a plain string for the fs calls.
    const std::u8string text = name.u8string();
    names.emplace_back(text.begin(), text.end());
  }
  return names;
}

// The record's bytes, read only when every folder on its way and the record
// itself are the daemon's own and writable by no one else; otherwise an error
// naming what is not.
Result<std::string> read_own_record(const Branding& branding) {
  // This path is built up alongside the walk for use in error messages; after the first open,
  // access goes through the folder descriptor.
  std::filesystem::path shown = known_folders::program_data();
  auto folder = fs::open_system_folder(shown, false);
  if (!folder) return std::unexpected(folder.error());
  for (const std::string& name : state_folder_names(branding)) {
    shown /= name;
    // Each name is opened relative to the folder that was just checked, not from a full path
    // again, so the check of a parent still holds for what is found below it.
    fs::Opened opened = fs::open_folder_at(*folder, name);
    if (opened.standing != fs::Standing::Own)
      return fail(fmt::format("{} {}", shown.string(), fs::standing_text(opened)));
    folder = std::move(opened.fd);
  }
  shown /= kStateFile;
  fs::Opened record = fs::open_file_at(*folder, std::string(kStateFile));
  if (record.standing != fs::Standing::Own)
    return fail(fmt::format("{} {}", shown.string(), fs::standing_text(record)));
  // Reads from the descriptor whose standing was checked, so the bytes come from that same file
  // even if the name has since been given to another.
  return fs::read_all(record.fd);
}

}  // namespace

// Assigns the keys in the order in which they appear in the file. An absent server or policy is
// written as null instead of being left out, so the five keys are there in each record.
std::string serialize_persistent_state(const PersistentState& state) {
  json::Value value = json::Value::object();
  value["enabled"] = state.enabled;
  value["vpn_server"] = state.vpn_server ? json::Value(*state.vpn_server) : json::Value(nullptr);
  value["enabled_at"] = state.enabled_at;
  value["pid"] = state.pid;
  value["windows_policy"] = state.windows_policy ? policy_json(*state.windows_policy) : json::Value(nullptr);
  return json::dump_pretty(value, 2);
}

Result<PersistentState> parse_persistent_state(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error());
  // Both accepted shapes become an object here, so the field checks below are written once.
  auto object = object_form(*root);
  if (!object) return std::unexpected(object.error());
  auto reader = json::ObjectReader::from(std::move(*object));
  if (!reader) return std::unexpected(reader.error());

  PersistentState state;
  auto enabled = reader->get<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto vpn_server = reader->get_optional<std::string>("vpn_server");
  if (!vpn_server) return std::unexpected(vpn_server.error());
  auto enabled_at = reader->get<std::uint64_t>("enabled_at");
  if (!enabled_at) return std::unexpected(enabled_at.error());
  auto pid = reader->get<std::uint32_t>("pid");
  if (!pid) return std::unexpected(pid.error());
  state.enabled = *enabled;
  state.vpn_server = std::move(*vpn_server);
  state.enabled_at = *enabled_at;
  state.pid = *pid;
  // An absent key and a null both leave the policy empty: the first skips this block, the second
  // comes back from read_policy as nullopt. The array form always brings the key along.
  if (reader->contains("windows_policy")) {
    const json::Value& policy = reader->value().at("windows_policy");
    auto read = read_policy(policy, json::member_path(reader->path(), "windows_policy"));
    if (!read) return std::unexpected(read.error());
    state.windows_policy = std::move(*read);
  }
  return state;
}

bool persistent_state_exists(const Branding& branding) {
  std::error_code ec;
  // Looks at the entry itself and does not follow a final link, so a link in the record's place
  // counts as a record even when its target is gone. Callers can thus tell "nothing there" from a
  // record that load_persistent_state refused.
  return std::filesystem::exists(std::filesystem::symlink_status(state_path(branding), ec));
}

std::optional<PersistentState> load_persistent_state(const Branding& branding) {
  std::error_code ec;
  // Tested first so that a normal start without a record logs nothing; read_own_record would
  // report the missing file as an error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(state_path(branding), ec))) return std::nullopt;
  auto text = read_own_record(branding);
  if (!text) {
    log::warn(kLogTarget, "Failed to read killswitch state file: {}", text.error().to_string());
    return std::nullopt;
  }
  // Checked apart from the parser so that broken bytes are reported as a read failure and not as a
  // parse failure.
  if (!paths::is_valid_utf8(*text)) {
    log::warn(kLogTarget, "Failed to read killswitch state file: {}", "stream did not contain valid UTF-8");
    return std::nullopt;
  }
  auto state = parse_persistent_state(*text);
  if (!state) {
    log::warn(kLogTarget, "Failed to parse killswitch state file: {}", state.error().to_string());
    return std::nullopt;
  }
  return std::move(*state);
}

Result<fs::Descriptor> take_state_folder(const Branding& branding) {
  std::filesystem::path shown = known_folders::program_data();
  auto folder = fs::open_system_folder(shown, true);
  if (!folder) return std::unexpected(folder.error());
  const std::vector<std::string> names = state_folder_names(branding);
  for (std::size_t i = 0; i < names.size(); ++i) {
    shown /= names[i];
    // Only the last folder is closed to others. For a state path "A/B", A is taken with 0755 and B
    // with 0700; with a single name that one folder gets 0700.
    auto taken = fs::take_folder_at(*folder, names[i], i + 1 == names.size() ? 0700 : 0755);
    if (!taken)
      return fail(fmt::format("Failed to take folder {}: {}", shown.string(), taken.error().to_string()));
    // Moving aside is not an error: the walk goes on in the new folder, and the warning tells an
    // administrator where the old content went.
    if (!taken->moved_aside.empty()) {
      log::warn(kLogTarget, "Killswitch state folder {} was not the daemon's own; moved it aside to {}",
                shown.string(), (shown.parent_path() / taken->moved_aside).string());
    }
    folder = std::move(taken->fd);
  }
  return folder;
}

Status write_persistent_state(const Branding& branding, const PersistentState& state) {
  const std::filesystem::path path = state_path(branding);
  auto folder = take_state_folder(branding);
  if (!folder) return std::unexpected(folder.error());
  // The name is resolved inside the folder just taken, and mode 0600 keeps the record itself from
  // other accounts. A failed write reaches the caller, who can then leave the firewall alone.
  if (auto written = fs::write_file_atomic_at(*folder, std::string(kStateFile), serialize_persistent_state(state),
                                              0600, fs::Durability::Flushed);
      !written) {
    return fail(fmt::format("Failed to write {}: {}", path.string(), written.error().to_string()));
  }
  log::debug(kLogTarget, "Wrote killswitch state file: {}", path.string());
  return {};
}

Status remove_persistent_state(const Branding& branding) {
  const std::filesystem::path path = state_path(branding);
  // Goes by the full path and leaves the folders as they are, unlike discard_persistent_state.
  auto removed = fs::remove_file(path);
  if (!removed) return fail(fmt::format("Failed to remove {}: {}", path.string(), removed.error().to_string()));
  // False means there was no file to delete: success, without the debug line that reports a real
  // removal.
  if (!*removed) return {};
  log::debug(kLogTarget, "Removed killswitch state file: {}", path.string());
  return {};
}

// Takes the folder first, so a record in a folder that is not the daemon's own moves aside with
// that folder and is not deleted. The removal then finds nothing in the new folder, which is
// success.
Status discard_persistent_state(const Branding& branding) {
  const std::filesystem::path path = state_path(branding);
  auto folder = take_state_folder(branding);
  if (!folder) return std::unexpected(folder.error());
  auto removed = fs::remove_file_at(*folder, std::string(kStateFile));
  if (!removed) return fail(fmt::format("Failed to remove {}: {}", path.string(), removed.error().to_string()));
  if (!*removed) return {};
  log::debug(kLogTarget, "Removed killswitch state file: {}", path.string());
  return {};
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number, so it becomes 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace halvane::daemon
