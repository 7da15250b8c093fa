#pragma once
// The window's backdrop effect, kept as "vibrancy_enabled" in the settings store; setup applies it
// at the next start.

#include <string>

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr const char* kVibrancyKey = "vibrancy_enabled";

struct VibrancyResult {
  bool success = false;
  std::string message;
};
webshell::Json to_json(const VibrancyResult& result);

// Stores the choice and saves at once. Errors: "Failed to open store: …", "Failed to save store: …".
Result<VibrancyResult> set_vibrancy_mode(const webshell::AppHandle& app, bool enabled);

// The stored choice; true when absent or not a bool. Error: "Failed to open store: …".
Result<bool> get_vibrancy_mode(const webshell::AppHandle& app);

}  // namespace halvane::gui
