/*
 * Reads and writes single settings for the page. Both functions refuse the program's own keys
 * before they open the store, so a refused call never touches it.
 */
#include "commands/settings.hpp"

#include <algorithm>
#include <array>

#include "settings/settings_store.hpp"

namespace halvane::gui {

namespace {

// A key added here is refused for reading and writing alike.
constexpr std::array<std::string_view, 3> kProgramOwned = {"wireguard_config_list", "fcm_registration",
                                                           "fcm_persistent_ids"};

Status refuse_owned(std::string_view key) {
  if (!is_program_owned_setting(key)) return {};
  return fail("The setting \"" + std::string(key) + "\" is kept by the program and cannot be read or written here");
}

}  // namespace

bool is_program_owned_setting(std::string_view key) {
  // Matches whole keys only, case included: "FCM_registration" would not be refused.
  return std::find(kProgramOwned.begin(), kProgramOwned.end(), key) != kProgramOwned.end();
}

Result<webshell::Json> get_settings(const webshell::AppHandle& app, const std::string& key) {
  if (auto refused = refuse_owned(key); !refused) return std::unexpected(refused.error());
  auto store = open_settings_store(app);
  if (!store) return fail("Failed to open store", store.error());
  // An absent key and a stored null look the same to the caller.
  return (*store)->get(key).value_or(webshell::Json());
}

Status set_settings(const webshell::AppHandle& app, const std::string& key, webshell::Json value) {
  if (auto refused = refuse_owned(key); !refused) return refused;
  auto store = open_settings_store(app);
  if (!store) return fail("Failed to open store", store.error());
  (*store)->set(key, std::move(value));
  // The value is already set in memory, so a failed save does not take it back.
  if (auto saved = (*store)->save(); !saved) return fail("Failed to save store", saved.error());
  return {};
}

}  // namespace halvane::gui
