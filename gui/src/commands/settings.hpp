#pragma once
// The page's access to the settings store: `get_settings` and `set_settings`. Any key is the
// page's except the records the program keeps for itself, which the page reaches only through
// their own commands.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// True for "wireguard_config_list", "fcm_registration" and "fcm_persistent_ids".
bool is_program_owned_setting(std::string_view key);

// The stored value, null when the key is absent. Errors: the refusal of a program-owned key,
// "Failed to open store: …".
Result<webshell::Json> get_settings(const webshell::AppHandle& app, const std::string& key);

// Stores the value (null included) and writes the file before returning. Errors: the refusal of
// a program-owned key, "Failed to open store: …", "Failed to save store: …" (the value then
// stays in memory and the next save writes it).
Status set_settings(const webshell::AppHandle& app, const std::string& key, webshell::Json value);

}  // namespace halvane::gui
