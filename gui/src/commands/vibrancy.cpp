/*
 * Reads and writes one boolean in the settings store and leaves the window alone, which is why the
 * success texts ask for a restart.
 */
#include "commands/vibrancy.hpp"

#include "settings/settings_store.hpp"

namespace halvane::gui {

webshell::Json to_json(const VibrancyResult& result) {
  webshell::Json json = webshell::Json::object();
  json["success"] = result.success;
  json["message"] = result.message;
  return json;
}

Result<VibrancyResult> set_vibrancy_mode(const webshell::AppHandle& app, bool enabled) {
  auto store = open_settings_store(app);
  if (!store) return fail("Failed to open store", store.error());
  (*store)->set(kVibrancyKey, enabled);
  // A failure comes back as the error of the Result; `success` is true in each VibrancyResult
  // returned here.
  if (auto saved = (*store)->save(); !saved) return fail("Failed to save store", saved.error());
  return VibrancyResult{true, enabled ? "Vibrancy effects enabled (restart to apply)"
                                      : "Vibrancy effects disabled (restart to apply)"};
}

Result<bool> get_vibrancy_mode(const webshell::AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return fail("Failed to open store", store.error());
  auto value = (*store)->get(kVibrancyKey);
  // A stored text "false" or a number 0 is no bool and so reads as true.
  return value && value->is_boolean() ? value->get<bool>() : true;
}

}  // namespace halvane::gui
